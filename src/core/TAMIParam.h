#ifndef KRV_TAMIPARAM_H
#define KRV_TAMIPARAM_H

#include <cstdint>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace KRV {

// The IBIS-AMI parameter string as a tree of named nodes. Every key is looked up by its
// upper-cased name; the first node of a name in document order wins.
class TAMIParam {
public:
  // Slots of the reserved-name table sParmTag; the unnamed slots separate the groups.
  enum AMI_PARM {
    PARM_NONE = 0,
    RESERVED_PARAMETERS = 1, AMI_VERSION, INIT_RETURNS_IMPULSE, GETWAVE_EXISTS, USE_INIT_OUTPUT,
    MAX_INIT_AGGRESSORS, IGNORE_BITS, RESOLVE_EXISTS, MODEL_NAME, MODEL_SPECIFIC, LABELS,
    PARM_GAP_12, PARM_GAP_13,
    USAGE = 14, TYPE, FORMAT, DEFAULT, DESCRIPTION,
    PARM_GAP_19, PARM_GAP_20,
    IN = 21, OUT, INFO, INOUT, DEP,
    PARM_GAP_26, PARM_GAP_27,
    FLOAT = 28, INTEGER, STRING, BOOLEAN, TAP, UI,
    PARM_GAP_34, PARM_GAP_35,
    VALUE = 36, RANGE, LIST, CORNER, INCREMENT, STEPS, TABLE, GAUSSIAN, DUAL_DIRAC, DJRJ,
    PARM_GAP_46, PARM_GAP_47,
    SUPPORTING_FILES = 48, DLL_PATH, DLL_ID,
    PARM_GAP_51, PARM_GAP_52,
    TX_JITTER = 53, TX_DCD, TX_RJ, TX_DJ, TX_SJ, TX_SJ_FREQUENCY, RX_CLOCK_PDF,
    RX_RECEIVER_SENSITIVITY, RX_CLOCK_RECOVERY_MEAN, RX_CLOCK_RECOVERY_RJ, RX_CLOCK_RECOVERY_DJ,
    RX_CLOCK_RECOVERY_SJ, RX_CLOCK_RECOVERY_DCD, RX_RJ, RX_DJ, RX_SJ, RX_DCD, RX_NOISE,
    PARM_GAP_71, PARM_GAP_72,
    MODULATION = 73, PAM4_MAPPING, PAM4_UPPERTHRESHOLD, PAM4_CENTERTHRESHOLD, PAM4_LOWERTHRESHOLD,
    PAM4_UPPEREYEOFFSET, PAM4_CENTEREYEOFFSET, PAM4_LOWEREYEOFFSET,
    PARM_GAP_81, PARM_GAP_82,
    REPEATER_TYPE = 83,
    PARM_GAP_84,
    NUM_PARM_TAGS = 85
  };

  // Node kinds.
  enum NodeKind {
    KIND_BOOL = 0,
    KIND_DOUBLE = 1,
    KIND_INT = 2,
    KIND_BOOL_LIST = 3,
    KIND_DOUBLE_LIST = 4,
    KIND_INT_LIST = 5,
    KIND_TEXT_LIST = 6,
    KIND_TEXT = 7,
    KIND_TABLE = 8,
    KIND_BRANCH = 9
  };

  struct PARM_VAL {
    double dblVal;
    int32_t intVal;
    std::string strVal;
  };

  // One column of a table, or the elements of a value list: an int array for codes 0 and 2,
  // a double array for 1, a text array for 7.
  struct ArryVal {
    int type;
    uint64_t count;
    void* data;

    ArryVal() : type(KIND_INT), count(0), data(nullptr) {}
    ~ArryVal();
    ArryVal(const ArryVal&) = delete;
    ArryVal& operator=(const ArryVal&) = delete;
  };

  struct ParmTabl {
    std::vector<std::string> mColNames;
    std::vector<ArryVal*> mColumns;

    ParmTabl() = default;
    ~ParmTabl();
    ParmTabl(const ParmTabl&) = delete;
    ParmTabl& operator=(const ParmTabl&) = delete;

    // Rows and columns count from 0; a cell outside the table reads as 0, false or empty.
    int getNumCols() const;
    int getNumRows() const;
    int getDatType(int col) const;
    double getDblData(int row, int col) const;
    int getIntData(int row, int col) const;
    bool getBolData(int row, int col) const;
    std::string getStrData(int row, int col) const;
    std::string getColName(int col, bool unquote) const;
    // The first column of that name (upper-cased unless exact, without quotes when unquote).
    int getColIndx(const std::string& name, bool exact, bool unquote) const;
    // Frees the columns and forgets the names.
    void clear();
  };

  struct ParmNode;
  typedef std::vector<ParmNode*> NodeList;

  // What a node holds beside its value, owned: the child list of a branch (with every child),
  // a value list, or a table. Resolving a branch into a value leaves its child list here, so
  // the node kind alone cannot tell what is held.
  class Items {
  public:
    Items() : mPtr(nullptr), mKind(-1) {}
    ~Items() { reset(); }
    Items(const Items&) = delete;
    Items& operator=(const Items&) = delete;

    // What is held, as a node kind: KIND_BRANCH, a list kind, KIND_TABLE, or -1 for nothing.
    int kind() const { return mKind; }
    bool empty() const { return mPtr == nullptr; }
    NodeList* children() const {
      return mKind == KIND_BRANCH ? static_cast<NodeList*>(mPtr) : nullptr;
    }
    ArryVal* list() const {
      return mKind >= KIND_BOOL_LIST && mKind <= KIND_TEXT_LIST ? static_cast<ArryVal*>(mPtr)
                                                                 : nullptr;
    }
    ParmTabl* table() const {
      return mKind == KIND_TABLE ? static_cast<ParmTabl*>(mPtr) : nullptr;
    }
    // Each takes ownership and frees what was held before.
    void setChildren(NodeList* children);
    void setList(ArryVal* list, int listKind);
    void setTable(ParmTabl* table);
    // Frees what is held.
    void reset();

  private:
    void* mPtr;
    int mKind;
  };

  struct ParmNode {
    std::string name;
    int kind;
    PARM_VAL value;
    Items items;
    int order;

    ParmNode() : kind(KIND_TEXT), value(), order(0) {
      value.dblVal = 0.0;
      value.intVal = 0;
    }
    ParmNode(const ParmNode&) = delete;
    ParmNode& operator=(const ParmNode&) = delete;
    // The child list of a node that was parsed as a branch, null otherwise.
    NodeList* children() const { return items.children(); }
  };

  TAMIParam();
  virtual ~TAMIParam();
  TAMIParam(const TAMIParam&) = delete;
  TAMIParam& operator=(const TAMIParam&) = delete;

  // Replaces the tree by that of the text. False when the text cannot be scanned (an
  // unclosed quote, or an item with no ')' anywhere); the object then holds no tree. The
  // root's name is read after any white space that leads the text.
  bool parseData(const char* text);
  // As parseData for a text that is only of use as one whole tree: a text refused as such (the
  // findings say why) is not scanned at all, and the object then holds no tree.
  bool parseWhole(const char* text);
  virtual bool conclude();

  // What the last parseData found wrong with its text beyond what the scan forgives, for the
  // user to read: refusals (the text is not one whole tree: it does not begin with '(', a
  // quote or a '(' is not closed, a ')' closes nothing, text follows the root, or it nests
  // deeper than the scan goes), then warnings (text inside a branch that is no item, a key
  // given more than once).
  struct Finding {
    bool refuse;
    std::string text;
  };
  const std::vector<Finding>& getFindings() const { return mFindings; }
  // The deepest nesting the scan follows.
  static int maxDepth();
  // The root's name as a reader of the tree takes it: after the white space that leads the
  // text and that follows its '(', up to the next white space, parenthesis or quote; empty
  // when the text does not begin with '('.
  static std::string rootName(const char* text);
  // The bytes of a UTF-8 byte-order mark that begins the text (3), or 0: an editor may save
  // one, and the string is read from after it.
  static size_t markLength(const char* text);

  ParmNode* getParam(const char* name, const ParmNode* node = nullptr) const;
  ParmNode* getParam(AMI_PARM tag) const;
  ParmNode* getParam(AMI_PARM tag, const ParmNode* node) const;

  // The named node with its value resolved in place as the given type, or null. Numeric
  // types raise the value text (as std::string) when it does not read as a number.
  ParmNode* getValue(const char* name, const AMI_PARM& type) const;
  ParmNode* getValue(const std::string& name, const AMI_PARM& type) const {
    return getValue(name.c_str(), type);
  }
  ParmNode* getValue(AMI_PARM tag, const AMI_PARM& type) const;
  ParmNode* getDftValu(const ParmNode& source, const AMI_PARM& type, ParmNode& output) const;
  // The value a branch that declares a parameter gives it, with the name of the entry that
  // holds it: its Default entry's, else the value IBIS gives a parameter without one (a Value
  // entry's, or the first, typical value of a Range, List, Corner, Increment or Steps entry,
  // also written after Format). False when it gives none.
  static bool declaredValue(const ParmNode& branch, std::string& name, std::string& text);

  const char* getName(const ParmNode* node = nullptr) const;
  const ParmNode* getRoot() const { return mParmRoot; }

  // The declaration side of a parameter: its Usage, Type, Format and Description entries.
  // The index of the entry's word among the table's slots [low, high), or -1.
  int getParmVal(const ParmNode* node, int slot, int low, int high,
                 const std::vector<std::string>& table) const;
  int getUsage(const ParmNode* node) const;
  int getType(const ParmNode* node) const;
  int getFormat(const ParmNode* node) const;
  const char* getDesc(const ParmNode* node) const;

  // Reads a parameter file ('|' starts a comment) into the tree. False for a file that cannot
  // be read or holds nothing; the tree is then unchanged.
  bool parseFile(const std::string& path);
  // The table of a Table entry with the column types of a Type entry, or null when the two do
  // not fit together. A cell that does not read as a number raises its text.
  ParmTabl* getTable(const ParmNode* typeEntry, const ParmNode* tableEntry,
                     ParmTabl& table) const;
  // Reads the node's format (Value, Range, List, Corner, ..., Table) into the output node and
  // sets the format tag; null when the node names no format or has no known type. The output
  // node owns what it receives (free it with delArry) and must not be a branch.
  ParmNode* getFmtData(const ParmNode* node, AMI_PARM& format, ParmNode& output) const;

  // Appends the node as parameter text; with valuesOnly, only Default and Value entries and
  // branches, as a parameter string for AMI_Init. A number that cannot be written raises.
  static bool writeArry(std::ostringstream& out, const ParmNode* node, bool valuesOnly);
  // Writes the whole tree as parameter text; false without a tree or when the file cannot be
  // created.
  bool writeFile(const std::string& path) const;

  static void delArry(ParmNode** node);
  static std::string getParmTag(AMI_PARM tag);
  static bool compareItem(const ParmNode* a, const ParmNode* b);
  // Fills the reserved-name table the first time; later calls change nothing.
  static void initialize();
  // Does nothing: the table lives as long as the library.
  static void reset();
  static size_t numParmTags();

protected:
  ParmNode* parseArry(const char* text, int& counter);
  ParmNode* parseItem(const char* text, int& counter);

private:
  struct Scan;

  bool parse(const char* text, bool wholeOnly);
  ParmNode* scanBranch(const Scan& scan, size_t begin, size_t end, int& counter, int depth);
  ParmNode* scanItem(const Scan& scan, size_t begin, size_t end, int& counter);
  void enterName(const std::string& name, ParmNode* node);
  void checkText(const std::string& text);
  void checkRepeats();

  ParmNode* mParmRoot;
  std::map<std::string, ParmNode*> mParmMap;
  std::vector<Finding> mFindings;

  static std::vector<std::string> sParmTag;
};

}  // namespace KRV

#endif
