#ifndef KRV_TPRESETTABLE_H
#define KRV_TPRESETTABLE_H

#include <map>
#include <string>
#include <vector>

namespace KRV {

class TAMIParam;
class TCellTable;
class TCfgObject;
class TSubStage;

// Presetting a model's stage values from a table file (comma separated, first row naming
// keys; optionally stored encrypted as ".ENS"), at a row given by number or chosen by matching
// the table's columns against the parameter string, interpolating between bracketing rows.
class TPresetTable {
public:
  typedef std::vector<std::string> StrList;
  typedef std::vector<StrList> RowTable;
  typedef std::map<std::string, TCfgObject*> OwnerMap;

  // The preset step of the model's parameter step, for a tree that names both the table file
  // and the row: on the stages of the model's chain, the file found as named or else in the
  // library folder dllPath. An encrypted table's values are hidden from every line until their
  // owner (the model) withdraws them. Every failure is a fatal message (the logger raises it).
  // The table's header goes to header when one is given: those names are read as criteria.
  static void apply(const std::vector<TSubStage*>& stages, const std::string& dllPath,
                    const void* owner, const char* paramsIn, const TAMIParam& tree,
                    StrList* header = nullptr);

  // The data row (from 0) whose cells match the tree's values for the table's columns; an
  // interpolated row is appended to the table and its number returned. -1: no row matches;
  // -2: several do and cannot be interpolated. A criterion or axis cell that does not read as
  // a number raises a TValueError: its text, with a message naming the criterion and the cell.
  static int findRow(const TAMIParam& tree, RowTable& table);
  // The same, the message naming the table's file; an encrypted table's cell is named by its
  // place alone, and the error's text is then empty.
  static int findRow(const TAMIParam& tree, RowTable& table, const std::string& path,
                     bool encrypted);
  // The same on a table of cells, as apply reads a table of any size.
  static int findRow(const TAMIParam& tree, TCellTable& table, const std::string& path,
                     bool encrypted);

  // Which chain object holds each key: earlier stages first; within a stage its last key,
  // then the keys of its sub-configurations, then its other keys.
  static OwnerMap buildOwners(const std::vector<TSubStage*>& stages);

  // The name ends in ".ENS", in any case.
  static bool isEncrypted(const std::string& path);
  // Leading blanks, an optional sign and digits; no digits reads as 0.
  static int readRowNumber(const std::string& text);

private:
  // The steps of apply; each false one has written its fatal line.
  // The table's file: the given path, else the file of that name beside the library.
  static bool tablePath(const std::string& dllPath, const std::string& given, std::string& path);
  // True when the path is a readable regular file within the bound of a table; found says
  // whether anything is there. Anything else that is there is refused with a fatal line.
  static bool usableTable(const std::string& path, bool& found);
  // The clear text of the table, in memory.
  static bool decryptTable(const std::string& path, std::string& text);
  // The row given, or (for -1) the row the tree's values select.
  static bool chooseRow(const TAMIParam& tree, const std::string& path, const char* params,
                        TCellTable& table, int& row, bool hideValues);
  // Each value of the row to the object that holds its key; each object that took values
  // builds on them again. With a secret owner (an encrypted table) the values are hidden from
  // every line until that owner withdraws them.
  static void setRowValues(const OwnerMap& owners, const StrList& names, const StrList& values,
                           const TAMIParam& tree, const void* secretOwner);
  // Each object that keeps a value of the encrypted table at path (the tree gives the key no
  // value of its own) is told so: no file it writes is to show that value.
  static void markSecrets(const OwnerMap& owners, const StrList& names, const TAMIParam& tree,
                          const std::string& path);
};

}  // namespace KRV

#endif
