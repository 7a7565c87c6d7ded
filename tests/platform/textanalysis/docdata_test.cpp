// Document text: conversion into the buffer, pieces, positions and references.
#include <gtest/gtest.h>

#include <string>

#include "platform/textanalysis/docdata.h"
#include "platform/textanalysis/errors.h"

namespace {

// The first letter is written as an escape, so the expected text doesn't depend on the encoding in
// which the compiler reads the source. It is five UTF-16 units long.
const char16_t kApfel[] = u"\u00C4pfel";

std::u16string textOf(const ZylClUString &s) {
  std::u16string out;
  for (size_t i = 0; i < s.length(); ++i) out += s[i].getValue();
  return out;
}

// The text is read through a reference over the whole buffer and copied out. That also works when
// the buffer has several pieces, where reading in place would throw.
std::u16string bufferText(const ZylClDocData &doc) {
  ZylClUString s;
  ZylClDocReference(doc.getStartPosition(), doc.getDocBuffer().getSize()).copyTextToUString(s);
  return textOf(s);
}

TEST(ZylDocData, EveryCodePageGivesTheSameCharacters) {
  struct Case {
    uint16_t ccsid;
    // The rows with NUL bytes state their length, because a string made from the bare literal
    // would end at the first NUL. Their literals are split before "f" and "e", which would
    // otherwise be taken as further digits of the hex escape.
    std::string bytes;
  } cases[] = {
      {850, "\x8Epfel"},
      {819, "\xC4pfel"},
      {1252, "\xC4pfel"},
      {500, std::string("\x63\x97\x86\x85\x93", 5)},
      {1208, "\xC3\x84pfel"},
      {13488, std::string("\xC4\x00p\x00" "f\x00" "e\x00l\x00", 10)},
      {65501, std::string("\xC4\x00p\x00" "f\x00" "e\x00l\x00", 10)},
      {65500, std::string("\x00\xC4\x00p\x00" "f\x00" "e\x00l", 10)},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.ccsid);
    ZylClDocData doc;
    // Only the address of this variable matters: the document has to hand back the same pointer.
    int user = 0;
    ASSERT_EQ(0u, doc.addDoc(c.bytes.data(), c.bytes.size(), ZylClLanguage("de-DE"),
                             ZylClCCSID(c.ccsid), &user));
    EXPECT_EQ(std::u16string(kApfel), bufferText(doc));
    // The language tag "de-DE" has to be turned into the pair of numbers 41 and 89.
    EXPECT_EQ(ZylClLanguage(41, 89), doc.getLanguage());
    EXPECT_EQ(c.ccsid, doc.getCCSID().getCCSID());
    EXPECT_EQ(&user, doc.getUserData());
    EXPECT_EQ(4u, doc.getEndPosition().getOffset());  // the last character
  }
}

// A code of "cut" means that the input ends inside a character, as with a UTF-8 lead byte at the
// end or an odd number of bytes in a two-byte code page. Bytes that can't be part of a character
// at their place are "invalid".
TEST(ZylDocData, BadInputAddsNothing) {
  struct Case {
    const char *name;
    uint16_t ccsid;
    std::string bytes;
    uint32_t code;
  } cases[] = {
      {"cut UTF-8", 1208, "ab\xC3", ZYL_ERR_DOC_INPUT_CUT},
      {"cut three-byte UTF-8", 1208, "\xE2\x82", ZYL_ERR_DOC_INPUT_CUT},
      {"invalid UTF-8", 1208, "a\xFFz", ZYL_ERR_DOC_INVALID_INPUT},
      {"stray continuation byte", 1208, "\x80", ZYL_ERR_DOC_INVALID_INPUT},
      {"odd UCS-2", 13488, std::string("a\x00b", 3), ZYL_ERR_DOC_INPUT_CUT},
      {"odd big-endian UCS-2", 65500, std::string("\x00" "a\x00", 3), ZYL_ERR_DOC_INPUT_CUT},
      {"no code page", 0, "abc", ZYL_ERR_DOC_UNSUPPORTED_CCSID},
      {"unknown code page", 9999, "abc", ZYL_ERR_DOC_UNSUPPORTED_CCSID},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ZylClDocData doc;
    // A good text goes in first, without a language. The refused one starts with characters that
    // could be converted in some cases, such as the "ab" of "ab\xC3", and names a language, so the
    // checks below would notice if either had been taken over.
    ASSERT_EQ(0u, doc.addDoc("xy", 2, ZylClLanguage(), ZylClCCSID(819), nullptr));
    EXPECT_EQ(c.code, doc.addDoc(c.bytes.data(), c.bytes.size(), ZylClLanguage(31, 231),
                                 ZylClCCSID(c.ccsid), nullptr));
    EXPECT_EQ(u"xy", bufferText(doc));
    EXPECT_TRUE(doc.getLanguage().isEmpty());
  }
  ZylClDocData doc;
  // A null pointer is refused when the length says there is text behind it. With length 0 it is
  // accepted, but the buffer stays empty and has no valid start position.
  EXPECT_EQ(ZYL_ERR_DOC_INVALID_INPUT,
            doc.addDoc(nullptr, 3, ZylClLanguage(), ZylClCCSID(819), nullptr));
  EXPECT_EQ(0u, doc.addDoc(nullptr, 0, ZylClLanguage(), ZylClCCSID(819), nullptr));
  EXPECT_TRUE(doc.getDocBuffer().isEmpty());
  EXPECT_FALSE(doc.getStartPosition().isValid());
}

TEST(ZylDocData, PiecesAndReferences) {
  ZylClDocData doc;
  // The piece size counts characters and not input bytes: the 6 bytes of UTF-8 below become 5
  // characters, held in pieces of 2, 2 and 1 that begin at offsets 0, 2 and 4.
  doc.setPieceSize(2);
  ASSERT_EQ(0u, doc.addDoc("\xC3\x84pfel", 6, ZylClLanguage(), ZylClCCSID(1208), nullptr));
  const ZylClDocBuffer &buf = doc.getDocBuffer();
  ASSERT_EQ(5u, buf.getSize());
  ASSERT_EQ(3u, buf.getPieceCount());
  EXPECT_FALSE(buf.isContinuous());
  EXPECT_EQ(4u, buf.getPiece(2).offset);
  EXPECT_EQ(u'l', buf.charAt(4).getValue());
  // Offset 4 is the last character, so 5 is the first to throw.
  EXPECT_THROW(buf.charAt(5), ZylClException);

  // The whole text: five characters ending at offset 4, not continuous, copied whole.
  ZylClDocReference whole(doc.getStartPosition(), 5);
  // End offsets are inclusive: begin 0 plus length 5 less 1 gives 4.
  EXPECT_EQ(4, whole.getEndOffset());
  EXPECT_EQ(4u, whole.getEnd().getOffset());
  EXPECT_FALSE(whole.isContinuous());
  EXPECT_THROW(whole.getAsULString(), ZylClException);
  ZylClUString copy;
  whole.copyTextToUString(copy);
  EXPECT_EQ(std::u16string(kApfel), textOf(copy));
  // From the start to the end position (inclusive) is the same stretch.
  ZylClDocReference spanned(doc.getStartPosition(), doc.getEndPosition());
  EXPECT_EQ(5u, spanned.getLength());

  // Inside one piece the text is read in place.
  ZylClDocPosition p(buf, 2);
  ZylClDocReference inPiece(p, 2);
  ASSERT_TRUE(inPiece.isContinuous());
  ZylClULString ul = inPiece.getAsULString();
  // Comparing the addresses shows that the text wasn't copied: the reference begins at offset 2,
  // which is the start of piece 1.
  EXPECT_EQ(buf.getPiece(1).text, ul.text);
  EXPECT_EQ(2u, ul.length);
  EXPECT_EQ(u'f', ul.text[0].getValue());
  // Across a piece boundary it is not.
  ZylClDocReference across(ZylClDocPosition(buf, 1), 2);
  // Offsets 1 and 2 lie in pieces 0 and 1, so two characters are enough to lose the text in place,
  // and it has to be copied.
  EXPECT_FALSE(across.isContinuous());
  // The string still holds the whole word from before, and the copy has to replace it rather than
  // add to it.
  across.copyTextToUString(copy);
  EXPECT_EQ(u"pf", textOf(copy));

  // An empty reference is continuous and gives no text; one behind the text is refused.
  ZylClDocReference empty(p, 0);
  EXPECT_TRUE(empty.isContinuous());
  EXPECT_EQ(0u, empty.getAsULString().length);
  // With length 0 the inclusive end falls one before the begin: 2 + 0 - 1 = 1.
  EXPECT_EQ(1, empty.getEndOffset());
  // Begin 3 and length 3 would end at offset 5, one behind the last character. The reference can
  // still be constructed, but it is not valid, and both ways of getting its text throw.
  ZylClDocReference behind(ZylClDocPosition(buf, 3), 3);
  EXPECT_FALSE(behind.isValid());
  EXPECT_FALSE(behind.isContinuous());
  EXPECT_THROW(behind.copyTextToUString(copy), ZylClException);
  EXPECT_THROW(behind.getAsULString(), ZylClException);
}

// In a one-piece text a reference made without looking for pieces is the one the constructor
// makes: same ends, same piece, the same text in place.
TEST(ZylDocData, WholeTextReferencesMatchTheConstructor) {
  ZylClDocData doc;
  ASSERT_EQ(0u, doc.addDoc("\xC3\x84pfel", 6, ZylClLanguage(), ZylClCCSID(1208), nullptr));
  const ZylClDocBuffer &buf = doc.getDocBuffer();
  // inWholeText depends on this: it takes offsets straight into a single stretch of text, so the
  // buffer has to be continuous.
  ASSERT_TRUE(buf.isContinuous());
  ASSERT_EQ(buf.getPiece(0).text, buf.getWholeText());
  // The stretches cover the first character, the whole text, the middle, the last character and a
  // begin inside the text, so both edges are included.
  const struct { uint32_t offset, length; } cases[] = {{0, 1}, {0, 5}, {1, 3}, {4, 1}, {2, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
    const ZylClDocReference made(ZylClDocPosition(buf, c.offset), c.length);
    const ZylClDocReference quick = ZylClDocReference::inWholeText(buf, c.offset, c.length);
    EXPECT_EQ(made.getBeginOffset(), quick.getBeginOffset());
    EXPECT_EQ(made.getEndOffset(), quick.getEndOffset());
    EXPECT_EQ(made.getEnd().getOffset(), quick.getEnd().getOffset());
    EXPECT_EQ(made.getEnd().getPieceIndex(), quick.getEnd().getPieceIndex());
    EXPECT_EQ(made.getLength(), quick.getLength());
    ASSERT_TRUE(quick.isValid());
    ASSERT_TRUE(quick.isContinuous());
    EXPECT_EQ(made.getAsULString().text, quick.getAsULString().text);
    EXPECT_EQ(buf.getWholeText() + c.offset, quick.getAsULString().text);
  }
  ZylClDocData pieces;
  pieces.setPieceSize(2);
  ASSERT_EQ(0u, pieces.addDoc("abc", 3, ZylClLanguage(), ZylClCCSID(819), nullptr));
  // getWholeText gives null for a text in several pieces and also for an empty buffer, so a caller
  // has to test it before adding an offset.
  EXPECT_EQ(nullptr, pieces.getDocBuffer().getWholeText());
  ZylClDocData none;
  EXPECT_EQ(nullptr, none.getDocBuffer().getWholeText());
}

TEST(ZylDocData, PositionsMoveAcrossPieces) {
  ZylClDocData doc;
  // Eight characters in pieces of 3 give "abc", "def" and "gh", with begins at offsets 0, 3 and 6.
  doc.setPieceSize(3);
  ASSERT_EQ(0u, doc.addDoc("abcdefgh", 8, ZylClLanguage(), ZylClCCSID(819), nullptr));
  ZylClDocPosition p = doc.getStartPosition();
  EXPECT_EQ(3u, p.getPieceRemaining());
  p += 2;
  EXPECT_EQ(0u, p.getPieceIndex());
  EXPECT_EQ(u'c', p.getTextAddress()->getValue());
  // The step from offset 2 to 3 leaves the first piece, so the piece index and the address have to
  // follow the offset.
  p += 1;
  EXPECT_EQ(1u, p.getPieceIndex());
  EXPECT_EQ(u'd', p.getTextAddress()->getValue());
  // Offset 5 is the last character of piece 1, where p stands at its first, so the stretch between
  // them is continuous. Moving q on to 6 puts it into piece 2.
  ZylClDocPosition q(doc.getDocBuffer(), 5);
  EXPECT_TRUE(p.isContinuous(q));
  EXPECT_FALSE(q.isContinuous(p));  // the end before the begin
  q.moveTo(6);
  EXPECT_FALSE(p.isContinuous(q));
  // Offset 103 is far behind the 8 characters. The position becomes invalid and has a null
  // address, and moveTo makes it usable again.
  p += 100;
  EXPECT_FALSE(p.isValid());
  EXPECT_EQ(nullptr, p.getTextAddress());
  p.moveTo(7);
  EXPECT_EQ(u'h', p.getTextAddress()->getValue());

  // A second text starts a new piece and keeps its offsets behind the first.
  ASSERT_EQ(0u, doc.addDoc("ij", 2, ZylClLanguage(), ZylClCCSID(819), nullptr));
  EXPECT_EQ(10u, doc.getDocBuffer().getSize());
  // The last piece "gh" had room for one more character, yet "ij" goes into a piece of its own: 3
  // + 1 = 4.
  EXPECT_EQ(4u, doc.getDocBuffer().getPieceCount());
  EXPECT_EQ(u"abcdefghij", bufferText(doc));

  // A reset empties the document; the next one reads fresh.
  doc.reset();
  EXPECT_TRUE(doc.getDocBuffer().isEmpty());
  // With a piece size of 0 the text has to come in as one piece.
  doc.setPieceSize(0);
  ASSERT_EQ(0u, doc.addDoc("xyz", 3, ZylClLanguage(), ZylClCCSID(819), nullptr));
  EXPECT_TRUE(doc.getDocBuffer().isContinuous());
  EXPECT_EQ(u"xyz", bufferText(doc));
}

}  // namespace
