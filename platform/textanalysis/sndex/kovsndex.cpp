// kovsndex: the sound-alike plug-in of the text-analysis framework.
//
// Purpose: gives every token of letters a sound-alike pattern in its "ZYL_SoundexString", which
// the query bridge hands to the search as the token's soundex list. The pattern is a masked word:
// the kernel's mask matching then finds the words that sound alike.
//
// Design: the pattern is the token's first letter as written, then each later consonant that
// starts a new soundex class (b f p v / c g j k q s x z / d t / l / m n / r), each letter followed
// by the multiple mask U+0002. Vowels and y end a class run (the same class after a vowel counts
// again); h and w are dropped without ending it; a consonant of the first letter's class right
// after it is dropped. "Smith" gives S␂m␂t␂, which matches "smyth" and "schmidt". Only tokens
// made of the letters a-z and A-Z get a pattern. Made when the target type
// "ZYL_TokenSoundexString" is asked for.
#include "platform/textanalysis/engine.h"
#include "platform/textanalysis/onetype.h"
#include "platform/textanalysis/plugin.h"
#include "platform/textanalysis/skeleton.h"

namespace {

const char kGenerated[] = "ZYL_TokenSoundexString";
const char kRequired[] = "ZYL_Token";
// Languages written in Latin letters.
const char *const kLanguages[] = {"en", "de", "fr", "es", "it", "nl", "pt", "da", "sv", "no",
                                  "fi", "is", "ca", "pl", "cs", "sk", "sl", "hr", "hu", "ro",
                                  "sq", "et", "lv", "lt", "tr", "vi", "sh"};

enum : char16_t { kMultipleMask = 0x0002 };

// The soundex class of a letter: 1-6 for consonants, 0 for vowels and y, -1 for h and w; -2 for
// anything that is not a letter a-z.
int classOf(char16_t c) {
  if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  if (c < u'a' || c > u'z') return -2;
  static const signed char kClasses[26] = {0, 1, 2, 3, 0, 1, 2, -1, 0, 2, 2, 4, 5,
                                           5, 0, 1, 2, 6, 2, 3, 0, 1, -1, 2, 0, 2};
  return kClasses[c - u'a'];
}

// Writes the pattern of `length` units at `text` into `out`; empty when the text is not all
// letters a-z.
void kovSoundexPattern(const ZylClUniChar *text, size_t length, ZylClUString &out) {
  out.clear();
  if (length == 0) return;
  for (size_t i = 0; i < length; ++i)
    if (classOf(text[i].getValue()) == -2) return;
  out.append(text[0]);
  out.append(ZylClUniChar(kMultipleMask));
  int last = classOf(text[0].getValue());
  for (size_t i = 1; i < length; ++i) {
    const int c = classOf(text[i].getValue());
    if (c == -1) continue;
    if (c != 0 && c != last) {
      out.append(text[i]);
      out.append(ZylClUniChar(kMultipleMask));
    }
    last = c;
  }
}

class ZylClSndexPlugin {
public:
  uint32_t init(ZylClEngine &, ZylClConfigPlugIn &) { return 0; }
  uint32_t config(ZylClConfigPlugIn &) { return 0; }
  uint32_t deInit(ZylClEngine &) { return 0; }

  uint32_t processDocData(ZylClEngine &engine, const ZylClTargetSetAT &,
                          const ZylClTargetSetTT &entryTargets) {
    const ZylClATTypeData &types = engine.getATTypeData();
    if (!entryTargets.contains(types.prv_getPredefinedTableEntryType(ZYL_TE_TOKEN_SOUNDEX_STRING)))
      return 0;
    const ZylClAnnotationType *token = types.prv_getPredefinedAnnotationType(ZYL_AT_TOKEN);
    for (ZylClAnnotation *a : engine.getATDocData().getAnnotations(*token)) {
      const ZylClDocReference &reference = a->getDocReference();
      if (reference.isContinuous()) {
        const ZylClULString s = reference.getAsULString();
        kovSoundexPattern(s.text, s.length, a->getString());
      } else {
        reference.copyTextToUString(text_);
        kovSoundexPattern(text_.data(), text_.length(), a->getString());
      }
    }
    return 0;
  }

private:
  ZylClUString text_;
};

}  // namespace

PLUG_EXPORT_OBJECT_ENTRIES(ZylClSndexPlugin)

ZYL_ONE_TYPE_PLUGIN_EXPORTS("KOV Soundex Plugin",
                            "This plugin gives tokens a sound-alike pattern for the soundex search.",
                            kGenerated, kRequired, kLanguages)
