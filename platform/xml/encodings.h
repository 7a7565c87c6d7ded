// The code page that the encoding name of an XML declaration names.
#pragma once
#include <cstdint>

// The CCSID of an encoding name, compared without case: the registered names and aliases of the
// ISO 8859 parts (ISO-8859-5, ISO_8859-5, latin1 … latin6, l1 …, iso-ir-144,
// cyrillic, greek, csISOLatin2 …), windows-125x, TIS-620, KOI8-R, the EBCDIC aliases
// (ebcdic-cp-us …), IBMnnn / IBM-nnn / CPnnn / CCSIDnnnnn / csIBMnnn and a bare number, then
// the names of the code-page table. 0 when the name names none of them. Whether the code page
// is held (has a converter) is the caller's question.
uint16_t kovXmlEncodingCcsid(const char *name);
