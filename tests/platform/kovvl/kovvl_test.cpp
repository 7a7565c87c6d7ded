// The thesaurus lookup records built by KOVvl, and the exception of a failed status.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/kovvl/kovvl.h"
#include "tests/support/qsxtest.h"

namespace {

bool zero(const uint8_t *p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i]) return false;
  return true;
}

} // namespace

TEST(KovVl, Word) {
  QSXVLTNUXTBase w("car", 3);
  const NUXT_WORD *r = w.getNuxtBasePointer();
  EXPECT_EQ("car", std::string(r->text, r->length));
  EXPECT_EQ(100, r->precision);
  EXPECT_EQ(0, r->mask[0]);
  EXPECT_TRUE(zero(r->reserved, sizeof r->reserved));
  // 64 bytes fit; 65 keep their length and no text, so the lookup refuses them (never cut).
  std::string longest(64, 'a'), over(65, 'b');
  // The temporary record lives until the end of the full expression, so its text is still valid
  // while the string is built from it.
  EXPECT_EQ(longest, std::string(QSXVLTNUXTBase(longest.data(), 64).getNuxtBasePointer()->text, 64));
  QSXVLTNUXTBase o(over.data(), 65);
  EXPECT_EQ(65, o.getNuxtBasePointer()->length);
  EXPECT_TRUE(zero(reinterpret_cast<const uint8_t *>(o.getNuxtBasePointer()->text), 64));
}

TEST(KovVl, Path) {
  QSXVLTNUXTPath p(3, 255, 100, 100);
  NUXT_PATH *r = p.getNuxtPathPointer();
  EXPECT_EQ(3, r->maxDepth);
  // 255 was passed in, but just the upper four bits are kept as relations.
  EXPECT_EQ(0xF0, r->relations);
  EXPECT_EQ(0, r->userRelations);
  EXPECT_EQ(100u, r->maxWords);
  EXPECT_EQ(100u, p.getMaxWordNum());
  EXPECT_EQ(0, r->minStrength);  // tolerance 100: no strength bound
  EXPECT_EQ(0, r->customCount);
  EXPECT_EQ(nullptr, r->custom);
  EXPECT_TRUE(zero(r->reserved2, sizeof r->reserved2) && zero(r->reserved41, sizeof r->reserved41));
  // The strength bound is 100 less the tolerance: 100 - 30 = 70.
  EXPECT_EQ(70, QSXVLTNUXTPath(1, 0, 5, 30).getNuxtPathPointer()->minStrength);

  p.setAllRelations();
  EXPECT_EQ(0xF0, r->relations);
  EXPECT_EQ(0x70, r->userRelations);
  p.addNuxtCustomRelation(5, 12);
  // Setting the bits replaces the old value, so 0 clears the 0xF0 from before. The custom
  // relations are a separate list: the one added before this call survives, and the next one goes
  // behind it.
  p.setNuxtRelationBit(0);
  p.addNuxtCustomRelation(6, 128);
  r = p.getNuxtPathPointer();
  EXPECT_EQ(0, r->relations);
  ASSERT_EQ(2, r->customCount);
  EXPECT_EQ(5, r->custom[0].kind);
  EXPECT_EQ(12, r->custom[0].number);
  EXPECT_EQ(128, r->custom[1].number);
  p.unsetNuxtCustomRelationBit();
  // The low four bits are dropped here too, so 0x0F leaves no trace and the synonym bit stands
  // alone.
  p.setNuxtRelationBit(NUXT_PATH_SYNONYM | 0x0F);
  EXPECT_EQ(0, r->userRelations);
  EXPECT_EQ(NUXT_PATH_SYNONYM, r->relations);
}

TEST(KovVl, WordInformation) {
  QSXVLTNUXTWordInf w(100);
  NUXT_WORDINF *r = w.getNuxtWordInfPointer();
  ASSERT_NE(nullptr, r->entries);
  EXPECT_EQ(r->entries, w.getNuxtWord());
  EXPECT_EQ(100u, w.get_capacity());
  EXPECT_EQ(0u, w.getNuxtWordNum());
  // The text gets no terminating zero; the length field alone says where it ends, which is why the
  // check below builds its string from three bytes.
  std::memcpy(r->entries[0].text, "van", 3);
  r->entries[0].length = 3;
  r->count = 1;
  QSXVLTNUXTWordInf copy(w);
  // The copy must own its entries. With a shared array, a change to one object would show in the
  // other.
  EXPECT_NE(w.getNuxtWord(), copy.getNuxtWord());
  EXPECT_EQ(1u, copy.getNuxtWordNum());
  EXPECT_EQ("van", std::string(copy.getNuxtWord()->text, 3));
  // A count past the room is never read.
  r->count = 500;
  // The count field is set to 500 while the room is 100, and the answer is held to the room.
  EXPECT_EQ(100u, w.getNuxtWordNum());
  EXPECT_EQ(nullptr, QSXVLTNUXTWordInf(0).getNuxtWord());
}

TEST(KovVl, StatusException) {
  QSXVLTNUXTStatus st;
  EXPECT_EQ(0u, st.get_retcode());
  EXPECT_EQ(st.get(), st.gsp);
  // The second number comes back as the part after the slash in insert 2, behind the return code.
  // Insert 1 carries the path given to the throwing call.
  nuxt_SetError(st.get(), NUXT_RC_NOTFOUND, 212);
  QSXException e = exceptionOf([&] { st.throwQSXException("/dir/kovnthes"); });
  EXPECT_EQ(440u, e.errorId());
  EXPECT_STREQ("/dir/kovnthes", e.insert(1));
  EXPECT_STREQ("552/212", e.insert(2));
  EXPECT_NE(std::string(), e.insert(3));
  QSXVLTNUXTStatus memory;
  nuxt_SetError(memory.get(), NUXT_RC_MEMORY, 228);
  // A memory failure is reported as error 1 and not as the general lookup error 440.
  EXPECT_EQ(1u, errorIdOf([&] { memory.throwQSXException("x"); }));
}
