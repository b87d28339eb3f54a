#ifndef KRV_TSPICE_H
#define KRV_TSPICE_H

#include <string>
#include <vector>

#include "TDirLock.h"
#include "TInputFile.h"
#include "TSubStage.h"

namespace KRV {

class TAMIModel;
class TAMIParam;

// Hands every sample block to an external circuit simulator: a deck drives the user's
// subcircuit with the block as a piecewise-linear source, the simulator runs through the
// shell, and the block becomes the simulated output resampled onto the model's grid.
class TSpice : public TSubStage {
public:
  enum Key { PARM_VAL = 0, CKT_FILE, SUB_NAME, EXE_FILE, NUM_KEYS };

  // Registry prototype: no owner, empty key texts; it writes no files and removes none.
  TSpice();
  TSpice(const std::string& instName, const TAMIParam* tree, TAMIModel* owner);
  // Removes its working folder with the deck and the simulator's files in it, unless
  // KORVEL_SPICEAMI_KEEPSPC is set (the folder then gets the mark KEPT_MARK, which keeps it
  // from later instances' clearing); nothing outside that folder.
  ~TSpice() override;

  // False, with message 21, when a value holds a control character (see refused), and with a
  // line naming the key when one of the circuit, subcircuit name or simulator is missing or no
  // file to use (a circuit beyond its bound, or whose path the deck's include line cannot hold,
  // see pathRefused), or when values of an encrypted table would have
  // to reach a deck file or a circuit with control commands (see sealedRefused).
  // Runs in AMI_Init when a value is refused or came from a preset table.
  bool setup() override;
  bool reset() override;
  using TLnkStage::initialize;
  bool initialize(const TAMIParam* tree) override;
  // GenSpice, Simulate and ReadWvfm, each with its status line; the block changes only when
  // all three succeed. The clock times are not touched.
  bool calcTDResp(double* samples, int count, double* clockTimes) override;
  bool isNLTV() const override { return false; }
  TSubStage* clone(const std::string& instName, const TAMIParam* tree,
                   TAMIModel* owner) const override;
  static const TKeyTable& keyTable();

  // Writes the deck for the block; its path, empty when it could not be written. A deck that
  // holds values of an encrypted table is never written: it is kept in memory for simulate,
  // and the path is empty with true.
  bool genSpice(const double* samples, int count, std::string& deckPath);
  // Runs the simulator on the deck; false when none is set, the command is refused or the
  // simulator fails. An earlier output is removed first, so it is never read back as this run's.
  // A deck kept in memory reaches the simulator through its standard input, and the simulator's
  // own output, which repeats deck lines, is discarded.
  bool simulate(const std::string& deckPath, std::string& outPath);
  // Fills the block from the simulator output; false, leaving it unchanged, when the output is
  // missing, unreadable or does not cover the block.
  bool readWvfm(double* samples, int count, const std::string& outPath);

  // This instance's own folder for its working files, made with the first deck inside the
  // circuit's folder (the working directory without one, or when the circuit's path came from
  // an encrypted table) as the base name, a '.' and six unique characters; empty until then.
  // Two instances never share one, in one process or in two. It is locked (TDirLock) for the
  // instance's life, so that the folders of instances that died without removing theirs can be
  // told apart: each instance, as it makes its own, removes those of its user from the folder
  // it makes it in.
  const std::string& getWorkFolder() const { return mWorkDir; }
  // Working file of the given extension: the base name in the instance's folder; empty while
  // there is none.
  std::string workPath(const std::string& ext) const;
  // Text fit to be one word of a simulator command: no character the shell would interpret.
  static bool isShellSafe(const std::string& text);
  // The keys whose values came from an encrypted preset table (the parameter string gave them
  // no value), in key order; those of them that reach the deck make it one that is never
  // written to a file.
  std::vector<int> sealedKeys() const;
  bool deckSealed() const;
  // The file a kept working folder holds, so that no later instance clears it.
  static const char* const KEPT_MARK;

  const std::string& getCktFolder() const { return mCktFolder; }
  const std::string& getParmText() const { return mParmText; }
  const std::string& getBaseName() const { return mBaseName; }
  const std::string& getExePath() const { return mExePath; }
  bool isHspice() const { return mIsHspice; }

private:
  void logStatus(const char* step, bool ok) const;
  // True, with message 21 naming the key, when a value that reaches the deck or the command
  // line holds a control character.
  bool refused() const;
  // Makes the instance's working folder when there is none yet; false, logged, when it cannot.
  bool makeWorkFolder();
  // True, logged naming the key, when the circuit or the executable is there but is no regular
  // file that can be read: the simulator would block on a FIFO or read a device without end.
  bool fileRefused() const;
  // The keys of what every block needs that is not given or not there; true, logged naming each,
  // when there are any.
  std::vector<int> missingKeys() const;
  bool missingRefused() const;
  // True, logged naming the key and why, when initialize() found that the circuit's files with
  // those it includes cannot be looked through as the simulator would read them: a FIFO or a device among them,
  // beyond the circuit's bound together, or more files or include levels than are looked at.
  bool circuitRefused() const;
  // True, logged naming the key and what, when the circuit's path holds what ngspice cannot
  // read whole from the deck's include line (a ';', "//", ...), so that it would read another
  // file.
  bool pathRefused() const;
  // True, logged naming the keys and the table, when the deck holds values of an encrypted
  // table and the simulator can read it only from a file (HSPICE, which also copies it into its
  // listing), or the circuit, or a file it includes, holds ngspice control commands (a .control
  // block, a "*#" line), which may write the deck's values to a file, or includes what cannot
  // be looked through: a file not found where ngspice looks, an include line that names none.
  // Otherwise, for such a deck and when announce is set, a line says where it goes.
  bool sealedRefused(bool announce) const;
  // The sealed keys that reach the deck.
  std::vector<int> sealedDeckKeys() const;
  // The table that gave the sealed keys, with the keys, as the lines about them name them.
  std::string sealedWhat(const std::vector<int>& keys) const;
  // Removes, from the folder the instance's own is made in, the working folders of the user
  // that no live instance holds (see getWorkFolder), unless KORVEL_SPICEAMI_KEEPSPC is set.
  void removeDeadFolders(const std::string& parent) const;
  // A name the working folders take: the base name, a '.' and six letters or digits.
  bool isWorkFolderName(const std::string& name) const;

  std::string mCktFolder;
  std::string mParmText;
  std::string mBaseName = "KRVAMISPC";
  std::string mExePath;
  bool mIsHspice = false;
  // The instance's own folder; it and the simulator's files in it go when it is destroyed.
  std::string mWorkDir;
  // Held on mWorkDir while the instance lives (not held where the file system cannot lock).
  TDirLock mLock;
  // The keys the parameter string gave a value, as the last initialize found them.
  bool mGiven[NUM_KEYS] = {};
  // The deck of the block at hand when it is not to be written to a file; emptied once used.
  std::string mFedDeck;
  // The first key whose value holds a control character, -1 for none.
  int mBadKey = -1;
  // The first file key that names something other than a readable regular file (a circuit
  // beyond its bound included), -1 for none, and what it names.
  int mBadFile = -1;
  TInputFile::State mBadState = TInputFile::READY;
  // The set-up refused the stage and said why: the blocks the model still hands it fail
  // without saying it again.
  bool mSetupRefused = false;
  // Why the circuit's files, its includes with them, cannot be handed to the simulator, as
  // initialize() found it (empty: they can); circuitRefused() says it.
  std::string mBadIncludes;
  // What in the circuit's path the deck's include line cannot hold, as initialize() found it
  // (empty: nothing); pathRefused() says it.
  std::string mBadPath;
};

}  // namespace KRV

#if defined(_WIN32)
#define KRV_SPICE_EXPORT
#else
#define KRV_SPICE_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {
// The deck template: lines separated by line feeds, placeholders $SIMSTEP, $SIMTIME,
// $XTAINFO, $INPDATA, $CKTFILE, $MDLNAME and $PARMVAL.
KRV_SPICE_EXPORT extern const char SpcTmpl[];
// Unused by the library; kept for programs that link against it.
KRV_SPICE_EXPORT extern int ngIniDone;
// Runs "exe -b -n -r out deck" (ngspice, Quenta) or, with hspice set, "exe -i deck -o out"
// (out the output's base name) through the shell. 1 when the simulator ran and ended with
// status 0; 0 when a text is missing or holds shell characters, the command line would exceed
// 511 characters, or the simulator failed. Never throws.
KRV_SPICE_EXPORT int simSpice(const char* exe, const char* deck, const char* out, int hspice);
// Returns the status.
KRV_SPICE_EXPORT int ng_exit(int status, int immediate, int quitExit, int ident, void* userData);
}

#endif
