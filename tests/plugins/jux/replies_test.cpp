// The reply readers: the synonym reader's steps, the paradigm views and the decomposition walk,
// and their ends at a cut or overlong reply; the message and name tables.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/jux/dumps.h"
#include "plugins/jux/replies.h"
#include "plugins/jux/tables.h"
#include "tests/plugins/jux/replybuild.h"

namespace {

std::string utf8(const JuxReplyText &t) { return juxTextUtf8(t); }

// One step of the reader as text: flags, sense number, synonym, sense text, word text.
std::string step(const JuxSynonymReader &r) {
  return std::string(r.newPartOfSpeech ? "P" : "-") + (r.newSense ? "S" : "-") +
         std::to_string(r.senseNumber) + " " + utf8(r.synonym) + " [" + utf8(r.senseText) +
         "] [" + utf8(r.wordText) + "]";
}

std::vector<std::string> steps(const Bytes &reply, uint32_t count, size_t size) {
  JuxSynonymReader reader(reply.data(), size, count);
  std::vector<std::string> out;
  while (reader.next()) out.push_back(step(reader));
  return out;
}

std::vector<std::string> steps(const Bytes &reply, uint32_t count) {
  return steps(reply, count, reply.size());
}

using Strings = std::vector<std::string>;

TEST(JuxSynonymReader, StepsThroughPartsOfSpeechSensesAndSynonyms) {
  Bytes r;
  element(r, 1, ucs2be("big"));
  element(r, 2, "\x02");
  element(r, 3, "");
  element(r, 7, ucs2be("A"));
  element(r, 7, ucs2be("B"));
  EXPECT_EQ((Strings{"PS1 A [] []", "--1 B [] []"}), steps(r, 5));

  JuxSynonymReader reader(r.data(), r.size(), 5);
  ASSERT_TRUE(reader.next());
  EXPECT_EQ("big", utf8(reader.word));
  EXPECT_EQ(2, reader.partOfSpeech);
}

TEST(JuxSynonymReader, ContextElementsBecomeSenseAndWordTexts) {
  struct Case {
    const char *name;
    Bytes reply;
    Strings steps;
  };
  std::vector<Case> cases;
  {
    // A level-1 context before the synonyms is the sense text of every synonym of the sense; a
    // level-2 one right after a synonym is that step's word text.
    Bytes r;
    element(r, 2, "\x03");
    element(r, 3, "");
    element(r, 6, context(1, 'C', "size"));
    element(r, 7, ucs2be("large"));
    element(r, 6, context(2, 'U', "informal"));
    element(r, 7, ucs2be("huge"));
    element(r, 3, "");
    element(r, 7, ucs2be("major"));
    cases.push_back({"levels", r, {"P-1 large [size] [informal]", "--1 huge [size] []",
                                   "-S2 major [] []"}});
  }
  {
    // After a type-5 element a level-1 context sets no sense text any more, and a second part of
    // speech restarts the senses.
    Bytes r;
    element(r, 2, "\x03");
    element(r, 3, "");
    element(r, 5, "");
    element(r, 6, context(1, 'C', "late"));
    element(r, 7, ucs2be("X"));
    element(r, 2, "\x04");
    element(r, 3, "");
    element(r, 7, ucs2be("Y"));
    cases.push_back({"switch", r, {"PS1 X [] []", "PS1 Y [] []"}});
  }
  {
    // Other kinds and short elements are passed over; a level-1 context after a synonym is not
    // its word text but the next step's sense text.
    Bytes r;
    element(r, 2, "\x01");
    element(r, 3, "");
    element(r, 6, context(1, 'Q', "other"));
    element(r, 6, "\x01");
    element(r, 9, "junk");
    element(r, 7, ucs2be("A"));
    element(r, 6, context(1, 'U', "usage"));
    element(r, 7, ucs2be("B"));
    cases.push_back({"others", r, {"PS1 A [] []", "--1 B [usage] []"}});
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uint32_t count = 0;
    for (size_t at = 0; at < c.reply.size(); ++count)
      at += 3 + (c.reply[at + 1] | c.reply[at + 2] << 8);
    EXPECT_EQ(c.steps, steps(c.reply, count));
  }
}

TEST(JuxSynonymReader, ACountOrElementPastTheAreaEndsTheWalk) {
  Bytes r;
  element(r, 2, "\x02");
  element(r, 3, "");
  element(r, 7, ucs2be("A"));
  element(r, 7, ucs2be("B"));
  EXPECT_TRUE(steps(r, 0).empty());
  EXPECT_EQ((Strings{"PS1 A [] []", "--1 B [] []"}), steps(r, 60000));  // count beyond the area
  EXPECT_EQ((Strings{"PS1 A [] []"}), steps(r, 4, r.size() - 1));        // B cut
  EXPECT_TRUE(steps(r, 4, 2).empty());
  EXPECT_TRUE(steps(Bytes{}, 4, 0).empty());
  JuxSynonymReader none(nullptr, 100, 3);
  EXPECT_FALSE(none.next());
}

TEST(JuxParadigmViews, LemmaAndFormLayouts) {
  Bytes lemmas = wordReply("saw", 2);
  lemmaRecord(lemmas, 1, {"see"}, {0x01020304});
  lemmaRecord(lemmas, 2, {"saw", "sawing"});
  JuxLemmaView view(lemmas.data(), lemmas.size());
  uint8_t layout = 9;
  EXPECT_EQ(lemmas.data() + 8, view.first(layout));
  EXPECT_EQ(JUX_LAYOUT_LEMMA, layout);
  EXPECT_EQ("saw", utf8(view.word()));
  Strings got;
  JuxParadigmWalk walk(view);
  JuxParadigm record;
  while (walk.next(record)) {
    std::string line = std::to_string(record.partOfSpeech) + ":";
    JuxLemmaWalk w(record);
    JuxReplyText t;
    while (w.next(t)) line += " " + utf8(t);
    const uint8_t *masks = nullptr;
    uint8_t count = 0;
    ASSERT_TRUE(w.masks(masks, count));
    line += " m" + std::to_string(count);
    if (count) line += "=" + std::to_string(masks[3]);
    got.push_back(line);
  }
  EXPECT_EQ((Strings{"1: see m1=4", "2: saw sawing m0"}), got);

  Bytes forms = wordReply("run", 1);
  formRecord(forms, 1, {{"run", "runs"}, {"ran"}});
  JuxFormView formView(forms.data(), forms.size());
  EXPECT_EQ(forms.data() + 8, formView.first(layout));
  EXPECT_EQ(JUX_LAYOUT_FORM, layout);
  JuxParadigmWalk formWalk(formView);
  ASSERT_TRUE(formWalk.next(record));
  JuxFormWalk fw(record);
  uint16_t id = 0;
  uint8_t spellings = 0;
  got.clear();
  while (fw.nextForm(id, spellings)) {
    JuxReplyText t;
    ASSERT_TRUE(fw.nextSpelling(t));  // the first only: the rest is passed over
    got.push_back(std::to_string(id) + "/" + std::to_string(spellings) + " " + utf8(t));
  }
  EXPECT_EQ((Strings{"1/2 run", "2/1 ran"}), got);
  EXPECT_FALSE(formWalk.next(record));
}

TEST(JuxParadigmViews, RecordsPastTheAreaOrCountEndTheWalk) {
  Bytes reply = wordReply("saw", 3);  // three announced, two present
  lemmaRecord(reply, 1, {"see"});
  lemmaRecord(reply, 2, {"saw"}, {7});
  auto records = [&reply](size_t size) {
    JuxLemmaView view(reply.data(), size);
    JuxParadigmWalk walk(view);
    JuxParadigm r;
    size_t n = 0;
    while (walk.next(r)) ++n;
    return n;
  };
  EXPECT_EQ(2u, records(reply.size()));
  EXPECT_EQ(1u, records(reply.size() - 1));  // the second record's mask is cut
  EXPECT_EQ(0u, records(8 + 13));            // the first record's lemma is cut
  EXPECT_EQ(0u, records(7));                 // the count is cut
  uint8_t layout;
  EXPECT_EQ(nullptr, JuxLemmaView(reply.data(), 3).first(layout));
  EXPECT_EQ(0, JuxLemmaView(reply.data(), 3).paradigmCount());
  EXPECT_EQ(0u, JuxLemmaView(nullptr, 40).word().length);

  // A word length that runs past the area.
  Bytes bad{200, 0, 'x'};
  EXPECT_EQ(nullptr, JuxFormView(bad.data(), bad.size()).first(layout));
}

TEST(JuxDecompositionWalk, ReadsComponentsAndStopsAtTheAreaEnd) {
  Bytes r;
  put16(r, 2);
  put16(r, 4841);
  r.push_back(2);
  for (auto c : {std::pair<uint8_t, std::string>{0, "Haus"}, {4, "tuer"}}) {
    r.insert(r.end(), {c.first, 0, 0, static_cast<uint8_t>(c.second.size())});
    putText(r, c.second);
  }
  put16(r, 4841);
  r.push_back(1);
  r.insert(r.end(), {0, 0, 0, 8});
  putText(r, "Haustuer");

  auto walk = [&r](size_t size, bool readComponents) {
    JuxDecompositionWalk w(r.data(), size);
    std::string out = std::to_string(w.count());
    uint16_t language;
    uint8_t count;
    while (w.nextDecomposition(language, count)) {
      out += " |" + std::to_string(count);
      JuxComponent c;
      while (readComponents && w.nextComponent(c))
        out += " " + std::to_string(c.position) + ":" +
               std::string(reinterpret_cast<const char *>(c.text), c.length);
    }
    return out;
  };
  EXPECT_EQ("2 |2 0:Haus 4:tuer |1 0:Haustuer", walk(r.size(), true));
  EXPECT_EQ("2 |2 |1", walk(r.size(), false));  // unread components are passed over
  EXPECT_EQ("2 |2 0:Haus 4:tuer |1", walk(r.size() - 1, true));
  EXPECT_EQ("2 |2 0:Haus", walk(16, true));
  EXPECT_EQ("0", walk(1, true));
}

TEST(JuxTables, ReturnCodesPartsOfSpeechFlagsAndProperties) {
  EXPECT_STREQ("Processing successfully completed", returnCodeText(73));
  EXPECT_STREQ("Flag change not allowed", returnCodeText(2));
  EXPECT_STREQ("Word has no successor", returnCodeText(129));
  EXPECT_STREQ("No data satifies input request", returnCodeText(106));
  for (uint32_t unknown : {0u, 1u, 3u, 130u, 65535u, 0x10049u})
    EXPECT_STREQ("Unknown JUX error code", returnCodeText(unknown)) << unknown;
  int known = 0;
  for (uint32_t code = 0; code < 200; ++code)
    known += std::string(returnCodeText(code)) != "Unknown JUX error code";
  EXPECT_EQ(86, known);

  EXPECT_STREQ("Unknown", posName(255));
  EXPECT_STREQ("Unknown", posName(15));
  EXPECT_STREQ("Noun", posName(2));
  EXPECT_STREQ("Neuter noun", posName(14));
  EXPECT_EQ(nullptr, posName(16));
  EXPECT_EQ(0x40u, posBits(2));
  EXPECT_EQ(0x04u, posBits(0));
  EXPECT_EQ(0x01u, posBits(6));
  EXPECT_EQ(255u, posBits(255));
  EXPECT_EQ(0xFFu, posBits(15));

  EXPECT_STREQ("LEFT2RIGHT", tokenFlagName(0));
  EXPECT_STREQ("HOSTDBCS", tokenFlagName(64));
  EXPECT_EQ(nullptr, tokenFlagName(1));
  EXPECT_EQ(nullptr, tokenFlagName(6));
  EXPECT_STREQ("CKWD", propertyName(0x4005));
  EXPECT_STREQ("NXTL", propertyName(0x1028));
  EXPECT_STREQ("FEATLIST", propertyName(0x503C));
  EXPECT_STREQ("SUBTERM", propertyName(0x303E));
  EXPECT_EQ(nullptr, propertyName(0x3028));
  EXPECT_EQ(nullptr, propertyName(0x4005 + 0x10000));

  // Code page 500 to 850: letters, blank, and the bracket and accented characters that differ.
  const uint8_t ebcdic[] = {0xD5, 0xD6, 0xE4, 0x40, 0x4A, 0x5A, 0xC0, 0x81, 0xF1};
  char pc[sizeof ebcdic];
  toPcText(ebcdic, pc, sizeof ebcdic);
  EXPECT_EQ(std::string("NOU [\x5D\x7B" "a1", 9), std::string(pc, 9));
}

}  // namespace
