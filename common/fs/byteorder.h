// Byte order of buffers of 16-bit units: conversions between big-endian, little-endian and host
// order (the host is little-endian).
#pragma once

// Both do nothing: little-endian is the host order.
void osEndianConvertW16LittleToHost(void *buffer, unsigned byteCount);
void osEndianConvertW16HostToLittle(void *buffer, unsigned byteCount);
// Swap the two bytes of every complete 16-bit unit in place; an odd last byte is left alone and
// a buffer of fewer than two bytes is unchanged.
void osEndianConvertW16BigToHost(void *buffer, unsigned byteCount);
void osEndianConvertW16HostToBig(void *buffer, unsigned byteCount);
void osEndianConvertW16BigToLittle(void *buffer, unsigned byteCount);
void osEndianConvertW16LittleToBig(void *buffer, unsigned byteCount);
