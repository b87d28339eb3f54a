// amihost: a command-line stand-in for an IBIS-AMI channel simulator. It loads a model library
// by path, hands it a channel impulse response and a parameter string in AMI_Init, streams a
// PRBS stimulus through the channel and then through AMI_GetWave block by block, calls
// AMI_Close, and writes what came back.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "TCsvReader.h"
#include "TCsvWriter.h"
#include "TDouble.h"
#include "TDynLib.h"
#include "TException.h"
#include "TFileUtil.h"
#include "TInteger.h"
#include "TLogger.h"
#include "TRawReader.h"
#include "TRawWriter.h"
#include "TSpectrum.h"
#include "TWfmMemory.h"

using namespace KRV;

namespace {

// Entry point types, resolved by symbol name in run. InitFn's argument order is the order of the
// call in run: impulse matrix, rows, aggressors, sample interval, bit time, parameters in,
// parameters out, handle, message.
typedef long (*InitFn)(double*, long, long, double, double, char*, char**, void**, char**);
typedef long (*GetWaveFn)(double*, long, double*, char**, void*);
typedef long (*CloseFn)(void*);

const char* const USAGE =
    "usage: amihost --lib LIBRARY [options]\n"
    "  --lib PATH             IBIS-AMI library to load (required)\n"
    "  --params FILE          file holding the AMI parameter string (default: \"(amihost)\")\n"
    "  --impulse FILE         channel impulse response: CSV (.csv, .txt) or SPICE raw (.raw);\n"
    "                         x axis, then the victim column and any aggressor columns\n"
    "  --impulse-units U      scale of the file's impulse values: 1/s (default), samples of\n"
    "                         h(t) as IBIS hosts pass them, whose sum times the sample interval\n"
    "                         is the DC gain; or sample, one tap per sample, summing to it\n"
    "  --aggressors N         aggressor columns to pass from the file (default: all)\n"
    "  --channel-tau SEC      made channel when no file is given: first-order low pass with this\n"
    "                         time constant (default: half a bit)\n"
    "  --channel-bits N       length of the made channel in bits (default 16)\n"
    "  --bit-time SEC         bit time (default 100e-12)\n"
    "  --sample-interval SEC  sample interval (default: the file's x step, else bit time / 16)\n"
    "  --samples-per-bit N    sample interval as bit time / N\n"
    "  --bits N               bits of stimulus (default 1000)\n"
    "  --block N              samples per AMI_GetWave call (default 4096)\n"
    "  --pattern P            prbs7 (default), prbs15, or a text of 0 and 1 repeated\n"
    "  --amplitude V          peak-to-peak NRZ amplitude (default 1)\n"
    "  --out DIR              folder of the output files (default .)\n"
    "  --format csv|raw       output file format (default csv)\n"
    "  --no-getwave           stop after AMI_Init\n"
    "AMI_Init gets the impulse response in 1/s, as IBIS hosts pass it; the made channel and\n"
    "init_out are in 1/s too. AMI_GetWave gets a clock_times array of one entry per bit of\n"
    "the block plus 8, as hosts size it; entries written past it are reported.\n"
    "Output: init_out, getwave_out and clock_times in the chosen format.\n";

// Zero and negative values mark fields not yet given: aggressors -1 means every column of the
// file, tau 0 means half a bit, and sampleInterval 0 is resolved in run from the file's x step or
// else bit time / 16.
struct Options {
  std::string lib, params, impulse, pattern = "prbs7", out = ".", format = "csv";
  bool perSampleFile = false;  // the impulse file holds taps per sample, not h(t) in 1/s
  long aggressors = -1, bits = 1000, block = 4096, channelBits = 16, samplesPerBit = 0;
  double bitTime = 100e-12, sampleInterval = 0.0, tau = 0.0, amplitude = 1.0;
  bool getWave = true;
};

// Thrown for any command-line problem; an empty text means --help, which main answers with the
// usage and exit code 0 instead of 2.
struct UsageError {
  std::string text;
};

// The parse reports bad text by throwing a std::string, which is turned here into a usage error
// naming the option.
double number(const std::string& option, const std::string& text) {
  try {
    return TDouble::valueOf(text);
  } catch (const std::string&) {
    throw UsageError{option + ": \"" + text + "\" is not a number"};
  }
}

long count(const std::string& option, const std::string& text, long low) {
  long value = 0;
  try {
    value = TInteger::valueOf(text);
  } catch (const std::string&) {
    throw UsageError{option + ": \"" + text + "\" is not a whole number"};
  }
  // The lower bound rejects, for example, --block 0, which would make the AMI_GetWave loop never
  // advance.
  if (value < low) throw UsageError{option + " must be at least " + std::to_string(low)};
  return value;
}

bool impulseUnits(const std::string& text) {
  if (text == "1/s") return false;
  if (text == "sample") return true;
  throw UsageError{"--impulse-units is 1/s or sample"};
}

Options parseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help" || a == "-h") throw UsageError{""};
    if (a == "--no-getwave") {
      o.getWave = false;
      continue;
    }
    // Every option except --help, -h and --no-getwave takes the next argument as its value, so a
    // trailing option with no value is an error. A repeated option keeps its last value.
    if (i + 1 >= argc) throw UsageError{a + " needs a value"};
    const std::string v = argv[++i];
    if (a == "--lib") o.lib = v;
    else if (a == "--params") o.params = v;
    else if (a == "--impulse") o.impulse = v;
    else if (a == "--impulse-units") o.perSampleFile = impulseUnits(v);
    else if (a == "--aggressors") o.aggressors = count(a, v, 0);
    else if (a == "--channel-tau") o.tau = number(a, v);
    else if (a == "--channel-bits") o.channelBits = count(a, v, 1);
    else if (a == "--bit-time") o.bitTime = number(a, v);
    else if (a == "--sample-interval") o.sampleInterval = number(a, v);
    else if (a == "--samples-per-bit") o.samplesPerBit = count(a, v, 1);
    else if (a == "--bits") o.bits = count(a, v, 1);
    else if (a == "--block") o.block = count(a, v, 1);
    else if (a == "--pattern") o.pattern = v;
    else if (a == "--amplitude") o.amplitude = number(a, v);
    else if (a == "--out") o.out = v;
    else if (a == "--format") o.format = v;
    else throw UsageError{"unknown option " + a};
  }
  if (o.lib.empty()) throw UsageError{"--lib is required"};
  if (!(o.bitTime > 0.0)) throw UsageError{"--bit-time must be positive"};
  if (o.format != "csv" && o.format != "raw") throw UsageError{"--format is csv or raw"};
  // The checks run after the loop, so option order does not matter. --samples-per-bit 16 with the
  // default bit time gives 6.25e-12 s. An explicit --sample-interval 0 passes and acts as not
  // given.
  if (o.samplesPerBit > 0 && o.sampleInterval > 0.0)
    throw UsageError{"give --sample-interval or --samples-per-bit, not both"};
  if (o.samplesPerBit > 0) o.sampleInterval = o.bitTime / static_cast<double>(o.samplesPerBit);
  if (o.sampleInterval < 0.0) throw UsageError{"--sample-interval must be positive"};
  return o;
}

// The channel as the host holds it: the impulse columns, victim first, each rows long, as
// samples of h(t) in 1/s (what AMI_Init gets), and the victim as per-sample taps, the form the
// stimulus is convolved with.
struct Channel {
  std::vector<double> matrix;
  std::vector<double> taps;
  long rows = 0, aggressors = 0;
};

// Takes the options by reference because a file's x step becomes the sample interval when none was
// given. The column count comes from the reader's y columns: with 3 columns, aggressors defaults
// to 2, and --aggressors 5 is cut down to 2. Only the first two x points are compared with the
// sample interval, with a relative tolerance of 1e-6.
Channel readChannel(Options& o) {
  Channel ch;
  std::unique_ptr<TWfmReader<double*>> reader;
  // Only a .raw or .RAW suffix selects the SPICE raw reader; every other name is read as CSV.
  const bool raw = o.impulse.size() > 4 &&
                   (o.impulse.compare(o.impulse.size() - 4, 4, ".raw") == 0 ||
                    o.impulse.compare(o.impulse.size() - 4, 4, ".RAW") == 0);
  if (raw) reader.reset(new TRawReader());
  else reader.reset(new TCsvReader());
  if (!reader->parseData(o.impulse) || reader->mNumPnts < 1 || reader->mYData.empty())
    throw std::runtime_error("cannot read the impulse response " + o.impulse);
  const long n = reader->mNumPnts;
  const long columns = static_cast<long>(reader->mYData.size());
  ch.rows = n;
  ch.aggressors = o.aggressors < 0 ? columns - 1 : std::min(o.aggressors, columns - 1);
  if (n >= 2) {
    const double step = reader->mXData[1] - reader->mXData[0];
    if (o.sampleInterval == 0.0) o.sampleInterval = step;
    else if (std::fabs(step - o.sampleInterval) > 1e-6 * o.sampleInterval)
      throw std::runtime_error("the impulse response's x step " + std::to_string(step) +
                               " differs from the sample interval (no resampling is done)");
  }
  // The matrix is column after column: the victim's n values, then each kept aggressor's, the
  // layout AMI_Init receives with rows = n.
  for (long c = 0; c <= ch.aggressors; ++c)
    ch.matrix.insert(ch.matrix.end(), reader->mYData[c], reader->mYData[c] + n);
  return ch;
}

// First-order low pass whose taps sum to one, per sample.
Channel makeChannel(const Options& o) {
  Channel ch;
  const double tau = o.tau > 0.0 ? o.tau : 0.5 * o.bitTime;
  const double a = std::exp(-o.sampleInterval / tau);
  ch.rows = std::max(1L, std::lround(o.channelBits * o.bitTime / o.sampleInterval));
  ch.matrix.resize(ch.rows);
  double sum = 0.0;
  for (long k = 0; k < ch.rows; ++k) sum += (ch.matrix[k] = std::pow(a, static_cast<double>(k)));
  for (double& v : ch.matrix) v /= sum;
  return ch;
}

// Brings the columns as read or made into both forms. The values given are kept for the side
// that uses their convention, so a channel gives the stimulus it always gave.
void toHostUnits(Channel& ch, double dt, bool perSample) {
  // Only the first rows values, the victim column, become taps; aggressors are passed to AMI_Init
  // but not convolved. With perSample a tap of 0.5 at dt 6.25e-12 becomes 8e10 1/s in the matrix;
  // otherwise h(t) in 1/s times dt gives the tap.
  ch.taps.assign(ch.matrix.begin(), ch.matrix.begin() + ch.rows);
  if (perSample) {
    for (double& v : ch.matrix) v /= dt;
  } else {
    for (double& v : ch.taps) v *= dt;
  }
}

std::vector<int> makeBits(const Options& o) {
  std::vector<int> bits(o.bits);
  if (o.pattern == "prbs7" || o.pattern == "prbs15") {
    const int order = o.pattern == "prbs7" ? 7 : 15;
    // The register starts all ones, so it never sits in the all-zero state. The feedback bit is
    // both shifted in and emitted.
    const int tap = order == 7 ? 6 : 14;  // x^7 + x^6 + 1, x^15 + x^14 + 1
    unsigned state = (1u << order) - 1;
    for (long i = 0; i < o.bits; ++i) {
      const unsigned bit = ((state >> (order - 1)) ^ (state >> (tap - 1))) & 1u;
      state = ((state << 1) | bit) & ((1u << order) - 1);
      bits[i] = static_cast<int>(bit);
    }
    return bits;
  }
  // A text pattern is repeated bit by bit: "0011" with 10 bits gives 0011001100. The empty check
  // also keeps the modulo from dividing by zero.
  if (o.pattern.empty() || o.pattern.find_first_not_of("01") != std::string::npos)
    throw UsageError{"--pattern is prbs7, prbs15 or a text of 0 and 1"};
  for (long i = 0; i < o.bits; ++i) bits[i] = o.pattern[i % o.pattern.size()] == '1';
  return bits;
}

std::string readText(const std::string& path) {
  // Read in binary, so the parameter string reaches AMI_Init byte for byte, line ends included.
  std::ifstream in(path.c_str(), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read the parameter file " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes one x axis with named signals; the path without extension gets the format's.
std::string writeWave(const Options& o, const std::string& base, const std::string& xName,
                      std::vector<double>& x, std::vector<std::pair<std::string, std::vector<double>*>> ys) {
  const std::string path = o.out + "/" + base + "." + o.format;
  // The wave refers to x and each signal's vector by pointer, so they must stay alive until the
  // write returns.
  TWfmMemory<double*> wave(nullptr);
  wave.mNumPnts = static_cast<int>(x.size());
  wave.mXData = x.data();
  wave.mXName = xName;
  for (auto& y : ys) wave.addWvmData(y.second->data(), y.first);
  bool ok;
  if (o.format == "raw") {
    ok = TRawWriter().writeData(&wave, path);
  } else {
    TCsvWriter csv;
    csv.setDigits(17);  // every number reads back as the double it was
    ok = csv.writeData(&wave, path);
  }
  if (!ok) throw std::runtime_error("cannot write " + path);
  std::cout << "amihost: wrote " << path << " (" << x.size() << " points, " << ys.size()
            << (ys.size() == 1 ? " signal)" : " signals)") << std::endl;
  return path;
}

// The clock_times array of one AMI_GetWave call, sized as hosts size it, followed by a guard
// stretch long enough for a model that writes one entry per sample: such writes are counted
// and reported instead of landing in memory the host does not own.
class ClockArray {
public:
  static const long SLACK = 8;  // entries beyond one per bit, as hosts allot

  void prepare(long size, double sampleInterval, double bitTime) {
    // Bits covered by the block, rounded up; the 1e-9 stops an exact multiple from rounding one
    // higher. A 4096-sample block at 16 samples per bit covers 256 bits, so mSize is 264 entries.
    const double bits = std::ceil(static_cast<double>(size) * sampleInterval / bitTime - 1e-9);
    mSize = static_cast<size_t>(std::max(0.0, bits)) + SLACK;
    // Every entry starts as NaN, and the guard of one entry per sample plus 2 follows mSize.
    // prepare must run before each call, since collect scans the whole buffer.
    mBuf.assign(mSize + static_cast<size_t>(size) + 2, UNWRITTEN);
  }
  double* data() { return mBuf.data(); }

  // Appends the clock times up to the model's -1 and notes what the call got wrong.
  void collect(std::vector<double>& times) {
    size_t k = 0;
    // Copies entries until the first negative value (the model's -1) or the first entry still NaN.
    // Stopping on NaN or at the end of the buffer counts as a call without a terminator.
    for (; k < mBuf.size() && !std::isnan(mBuf[k]) && mBuf[k] >= 0.0; ++k) times.push_back(mBuf[k]);
    if (k == mBuf.size() || std::isnan(mBuf[k])) ++mUnended;
    // Finds one past the last entry the model changed from NaN; anything past mSize counts as an
    // overrun, and the largest excess is kept.
    size_t last = mBuf.size();
    while (last > 0 && std::isnan(mBuf[last - 1])) --last;
    if (last > mSize) {
      ++mOverruns;
      mMaxPast = std::max(mMaxPast, last - mSize);
    }
  }

  // Prints nothing when every call stayed inside its entries and ended with -1.
  void report(long calls) const {
    if (mOverruns > 0)
      std::cout << "amihost: warning: AMI_GetWave wrote past the clock_times entries a host "
                   "allocates (one per bit of the block plus "
                << SLACK << ") in " << mOverruns << " of " << calls << " calls, up to "
                << mMaxPast << " entries beyond: a simulator would have its memory overwritten"
                << std::endl;
    if (mUnended > 0)
      std::cout << "amihost: warning: AMI_GetWave did not end clock_times with -1 in "
                << mUnended << " of " << calls << " calls" << std::endl;
  }

private:
  // Marks entries the model has not written.
  static constexpr double UNWRITTEN = std::numeric_limits<double>::quiet_NaN();
  std::vector<double> mBuf;
  size_t mSize = 0;
  long mOverruns = 0, mUnended = 0;
  size_t mMaxPast = 0;
};

void printText(const char* label, const char* text) {
  std::cout << "amihost: " << label << ":";
  if (!text) {
    std::cout << " (none)" << std::endl;
    return;
  }
  std::cout << std::endl << text;
  // A text that does not end in a newline gets one; an empty text prints only the label line.
  if (*text && text[std::strlen(text) - 1] != '\n') std::cout << std::endl;
}

int run(Options& o) {
  TLogger::getInstance()->setEchoOut(true);  // the readers report through the logger
  TDynLib lib;
  if (!lib.open(o.lib, false)) throw std::runtime_error("cannot load " + o.lib + ": " + lib.getError());
  // AMI_GetWave may be missing; the run then stops after AMI_Init and still calls AMI_Close.
  auto amiInit = reinterpret_cast<InitFn>(lib.getSymbol("AMI_Init"));
  auto amiGetWave = reinterpret_cast<GetWaveFn>(lib.getSymbol("AMI_GetWave"));
  auto amiClose = reinterpret_cast<CloseFn>(lib.getSymbol("AMI_Close"));
  if (!amiInit || !amiClose) throw std::runtime_error(o.lib + " has no AMI_Init or AMI_Close");

  Channel ch;
  // The file is read before the sample interval gets its default, so the file's x step wins over
  // bit time / 16. The made channel comes after the default because it needs the interval.
  if (!o.impulse.empty()) ch = readChannel(o);
  if (o.sampleInterval == 0.0) o.sampleInterval = o.bitTime / 16.0;
  if (!(o.sampleInterval > 0.0)) throw UsageError{"no usable sample interval"};
  if (o.impulse.empty()) ch = makeChannel(o);
  // A made channel is always per-sample taps summing to one, so it takes the same conversion as a
  // file given in samples.
  toHostUnits(ch, o.sampleInterval, o.impulse.empty() || o.perSampleFile);
  // The sample count per bit is rounded: a bit time of 100e-12 with an interval of 6e-12 gives
  // 16.67, used as 17 samples with a note printed.
  const long perBit = std::lround(o.bitTime / o.sampleInterval);
  if (perBit < 1) throw UsageError{"the bit time is shorter than the sample interval"};
  if (std::fabs(perBit * o.sampleInterval - o.bitTime) > 1e-6 * o.bitTime)
    std::cout << "amihost: note: the bit time is not a whole number of samples; using "
              << perBit << " samples per bit" << std::endl;

  std::string paramText = o.params.empty() ? "(amihost)" : readText(o.params);
  std::vector<char> params(paramText.begin(), paramText.end());
  params.push_back('\0');
  makeDirs(o.out, true);

  // The stimulus through the victim channel.
  const std::vector<int> bits = makeBits(o);
  std::vector<double> nrz(static_cast<size_t>(o.bits * perBit));
  // NRZ levels are plus and minus half the amplitude, so the default swing is from -0.5 to 0.5.
  for (size_t i = 0; i < nrz.size(); ++i) nrz[i] = (bits[i / perBit] ? 0.5 : -0.5) * o.amplitude;
  // The full convolution is cut back to the stimulus length, keeping the samples aligned in time
  // with the bits.
  std::vector<double> waveIn = TSpectrum::convolve(nrz, ch.taps, "FULL");
  waveIn.resize(nrz.size());

  std::cout << "amihost: " << o.lib << ": " << ch.rows << " rows, " << ch.aggressors
            << " aggressors, sample interval " << o.sampleInterval << " s, bit time " << o.bitTime
            << " s, " << o.bits << " bits" << std::endl;
  // AMI_Init receives the matrix in place and may return the equalized response in the same array,
  // so the values given are copied first for init_out.
  std::vector<double> initIn(ch.matrix);
  char* paramsOut = nullptr;
  char* msg = nullptr;
  void* handle = nullptr;
  const long initRet = amiInit(ch.matrix.data(), ch.rows, ch.aggressors, o.sampleInterval,
                               o.bitTime, params.data(), &paramsOut, &handle, &msg);
  std::cout << "amihost: AMI_Init returned " << initRet << std::endl;
  printText("AMI_Init msg", msg);
  printText("AMI_Init AMI_parameters_out", paramsOut);

  std::vector<double> time(ch.rows);
  for (long i = 0; i < ch.rows; ++i) time[i] = static_cast<double>(i) * o.sampleInterval;
  // Two columns per channel column, what was given and what AMI_Init left, written as victim_in,
  // victim_out, aggressor1_in, and so on.
  std::vector<std::vector<double>> cols(2 * (ch.aggressors + 1));
  std::vector<std::pair<std::string, std::vector<double>*>> signals;
  for (long c = 0; c <= ch.aggressors; ++c) {
    const std::string name = c == 0 ? "victim" : "aggressor" + std::to_string(c);
    cols[2 * c].assign(initIn.begin() + c * ch.rows, initIn.begin() + (c + 1) * ch.rows);
    cols[2 * c + 1].assign(ch.matrix.begin() + c * ch.rows, ch.matrix.begin() + (c + 1) * ch.rows);
    signals.push_back({name + "_in", &cols[2 * c]});
    signals.push_back({name + "_out", &cols[2 * c + 1]});
  }
  writeWave(o, "init_out", "TIME", time, signals);

  // Success needs AMI_Init to return 1, every AMI_GetWave call to return 1 and AMI_Close to return
  // 1.
  bool allOK = initRet == 1;
  // AMI_GetWave runs only with a nonzero handle. The wave is processed in place, block by block:
  // 1000 bits at 16 samples per bit is 16000 samples, which takes 4 calls, the last of 3712.
  if (o.getWave && handle && amiGetWave) {
    std::vector<double> waveOut(waveIn), clockTimes;
    ClockArray clocks;
    long calls = 0, failed = 0;
    for (size_t at = 0; at < waveOut.size(); at += static_cast<size_t>(o.block)) {
      const long size = std::min<long>(o.block, static_cast<long>(waveOut.size() - at));
      clocks.prepare(size, o.sampleInterval, o.bitTime);
      // Cleared before each call, so only the last call's output is printed, and a model that
      // leaves it unset shows none.
      paramsOut = nullptr;
      if (amiGetWave(waveOut.data() + at, size, clocks.data(), &paramsOut, handle) != 1) ++failed;
      ++calls;
      // Clock times from all calls go into one list in call order.
      clocks.collect(clockTimes);
    }
    std::cout << "amihost: AMI_GetWave: " << calls << " calls of up to " << o.block
              << " samples, " << failed << " failed" << std::endl;
    printText("last AMI_GetWave AMI_parameters_out", paramsOut);
    clocks.report(calls);
    allOK = allOK && failed == 0;
    std::vector<double> t(waveOut.size());
    for (size_t i = 0; i < t.size(); ++i) t[i] = static_cast<double>(i) * o.sampleInterval;
    writeWave(o, "getwave_out", "TIME", t, {{"wave_in", &waveIn}, {"wave_out", &waveOut}});
    std::vector<double> index(clockTimes.size());
    for (size_t i = 0; i < index.size(); ++i) index[i] = static_cast<double>(i);
    writeWave(o, "clock_times", "INDEX", index, {{"clock_time", &clockTimes}});
  } else if (o.getWave && handle) {
    std::cout << "amihost: " << o.lib << " has no AMI_GetWave" << std::endl;
  }

  // AMI_Close runs only when AMI_Init gave a handle, whether or not AMI_GetWave ran.
  if (handle) {
    const long closeRet = amiClose(handle);
    std::cout << "amihost: AMI_Close returned " << closeRet << std::endl;
    allOK = allOK && closeRet == 1;
  }
  return allOK ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    Options o = parseArgs(argc, argv);
    return run(o);
  } catch (const UsageError& e) {
    if (!e.text.empty()) std::cerr << "amihost: " << e.text << "\n";
    std::cerr << USAGE;
    // Exit codes: 0 for help or a full success, 2 for a usage error, 1 for every other failure.
    return e.text.empty() ? 0 : 2;
  } catch (TException* e) {
    std::cerr << "amihost: " << e->what() << std::endl;
    delete e;
  } catch (const std::string& text) {
    std::cerr << "amihost: \"" << text << "\" does not read as a number" << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "amihost: " << e.what() << std::endl;
  }
  return 1;
}
