#ifndef KRV_TKEYTABLE_H
#define KRV_TKEYTABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace KRV {

// The keys of one owner (a stage type, the model, the proxy), in key order: each key's name and
// description, how its value is read, its unit, what the owner uses when the key is not given,
// the values it takes and, for an enumerated key, its words. The owner names its keys from it,
// the warning about a key given an empty value says from it what is used, and the keys
// reference is printed from it. Tables are constants, built where the owner's code is:
//
//   constexpr TKeyTable::Key kKeys[] = {
//       TKeyTable::number("VCO_PARM_KVAL", "...", "Hz/V", "1e+06", kBounded),
//       TKeyTable::word("VCO_PARM_WAVE", "...", kWaves, kWaveMeanings, "VCO_WAVE_SIN"),
//       TKeyTable::number("VCO_PARM_FREQ", "...", "Hz", "1e+10", kBounded)
//           .about("the carrier frequency, at an input of 0 V"),
//   };
//   constexpr TKeyTable kTable("VCO", kKeys);
class TKeyTable {
public:
  // What a key's value is read as.
  enum Kind {
    NUMBER,  // a decimal number
    WHOLE,   // a whole number (4.0 and 40e-1 are 4)
    WORD,    // one of the key's words, in any case
    SWITCH,  // true or false by its first character; empty is false
    TEXT     // a text taken as it is: a file, a folder, a command, a list of names
  };

  struct Key {
    // As the owner's type tag writes it; an instance name other than the tag replaces the tag.
    // Null for a slot of the owner's value list that no key fills.
    const char* name;
    // The description stored beside the key.
    const char* desc;
    Kind kind;
    // The unit of a number, "" for none.
    const char* unit;
    // The value used when the key is not given, written as the key would be ("1e-05",
    // "VCO_WAVE_SIN", "F"); null when no value of the key stands for what is then done.
    const char* dflt;
    // What not giving the key means, in words, where the value alone does not say it ("no
    // gain", "the standard level 0.5"); null otherwise.
    const char* absent;
    // The values a number or a text takes, in words ("0 to 1024", "a file"); null for the words
    // of a WORD key and for a switch, which the table lists itself.
    const char* range;
    // A WORD key's words, upper case, in the order of their indices, with what each stands for
    // (null when the words say it).
    const char* const* words;
    const char* const* meanings;
    int numWords;
    // What the key does beyond its description; null for nothing more.
    const char* note;

    // The same key with what not giving it means, or with a note.
    constexpr Key when(const char* text) const {
      Key key = *this;
      key.absent = text;
      return key;
    }
    constexpr Key about(const char* text) const {
      Key key = *this;
      key.note = text;
      return key;
    }
    constexpr Key values(const char* text) const {
      Key key = *this;
      key.range = text;
      return key;
    }
  };

  static constexpr Key number(const char* name, const char* desc, const char* unit,
                              const char* dflt, const char* range) {
    return Key{name, desc, NUMBER, unit, dflt, nullptr, range, nullptr, nullptr, 0, nullptr};
  }
  static constexpr Key whole(const char* name, const char* desc, const char* unit,
                             const char* dflt, const char* range) {
    return Key{name, desc, WHOLE, unit, dflt, nullptr, range, nullptr, nullptr, 0, nullptr};
  }
  template <int N>
  static constexpr Key word(const char* name, const char* desc, const char* const (&words)[N],
                            const char* dflt) {
    return Key{name, desc, WORD, "", dflt, nullptr, nullptr, words, nullptr, N, nullptr};
  }
  template <int N>
  static constexpr Key word(const char* name, const char* desc, const char* const (&words)[N],
                            const char* const (&meanings)[N], const char* dflt) {
    return Key{name, desc, WORD, "", dflt, nullptr, nullptr, words, meanings, N, nullptr};
  }
  static constexpr Key flag(const char* name, const char* desc, const char* dflt) {
    return Key{name, desc, SWITCH, "", dflt, nullptr, nullptr, nullptr, nullptr, 0, nullptr};
  }
  static constexpr Key text(const char* name, const char* desc, const char* range) {
    return Key{name, desc, TEXT, "", nullptr, nullptr, range, nullptr, nullptr, 0, nullptr};
  }
  // A slot of the value list that no key fills.
  static constexpr Key none() {
    return Key{nullptr, nullptr, TEXT, "", nullptr, nullptr, nullptr, nullptr, nullptr, 0,
               nullptr};
  }

  // owner: the type tag of the stage whose keys these are, or what else owns them ("MDL",
  // "PROXY").
  template <size_t N>
  constexpr TKeyTable(const char* owner, const Key (&keys)[N])
      : mOwner(owner), mKeys(keys), mCount(static_cast<int>(N)) {}

  const char* owner() const { return mOwner; }
  int size() const { return mCount; }
  // The key at index, which must lie in the table.
  const Key& operator[](int index) const { return mKeys[index]; }
  const Key* begin() const { return mKeys; }
  const Key* end() const { return mKeys + mCount; }

  // The names and the descriptions, in key order ("" for a slot without a key).
  std::vector<std::string> names() const;
  std::vector<std::string> descriptions() const;
  // The index of the key of that name in any case, -1 when the table holds none.
  int indexOf(const std::string& name) const;
  // What the warning about a key given an empty value names as used: what not giving it means,
  // else its default; null for a switch and a text (empty is a value they take), for a key
  // without either, and outside the table.
  const char* usedWhenEmpty(int index) const;
  // The default of a number, read as the key's value would be. A key without one, or whose
  // default does not read, is a fault of the table: it throws std::logic_error.
  double defaultNumber(int index) const;
  // The index of a WORD key's default among its words; std::logic_error as above.
  int defaultWord(int index) const;

private:
  const char* mOwner;
  const Key* mKeys;
  int mCount;
};

}  // namespace KRV

#endif
