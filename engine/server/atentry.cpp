// The administration entry and its index information: reset values, persistent forms, dump.
//
// The persistent forms are written field by field through the media interface (little-endian);
// the layouts are listed in atentry.h. The clear function's record follows the offset table at
// byte 722, then one reserved zero byte, so the index information is 772 bytes and
// "kovadmtb.dat" (header 4 + info 772 + index ID 12) 788 bytes.
#include "engine/server/atentry.h"

#include <ostream>
#include <string>

// Resets, stores, loads and dumps the administration entry. The work nests: the entry calls the
// index information, which calls the function records, and derived records run the QSXAtCtr part
// before their own fields. The stored form carries no field tags, so each read must take the
// fields in exactly the order and width in which its write put them. Saving takes the working
// information, while loading fills the committed one.
void QSXAtCtr::reset() {
  _disableTime.init();
  _startTime.init();
  _errorTime.init();
  _lastStartTime.init();
  _lastStopTime.init();
}

// Five times of 8 bytes and the 9-byte reason make 49 bytes, so what a derived record adds begins
// at its byte 49.
void QSXAtCtr::write(QSXMediaInterface &s) const {
  _disableTime.write(s);
  _startTime.write(s);
  _errorTime.write(s);
  _lastStartTime.write(s);
  _lastStopTime.write(s);
  _reason.write(s);
}

void QSXAtCtr::read(QSXMediaInterface &s) {
  _disableTime.read(s);
  _startTime.read(s);
  _errorTime.read(s);
  _lastStartTime.read(s);
  _lastStopTime.read(s);
  _reason.read(s);
}

// Hides the base method and is not virtual: called through a QSXAtCtr pointer, such as the one
// get_function() returns, the base version runs and _contTime stays as it was. The same holds for
// write() and read(), which would then move 49 bytes instead of 57.
void QSXAtUpdateCtr::reset() {
  QSXAtCtr::reset();
  _contTime.init();
}
void QSXAtUpdateCtr::write(QSXMediaInterface &s) const {
  QSXAtCtr::write(s);
  _contTime.write(s);
}
void QSXAtUpdateCtr::read(QSXMediaInterface &s) {
  QSXAtCtr::read(s);
  _contTime.read(s);
}

void QSXAtQueueCtr::reset() {
  QSXAtCtr::reset();
  _qsize = 0;
}
void QSXAtQueueCtr::write(QSXMediaInterface &s) const {
  QSXAtCtr::write(s);
  // The cast picks the 4-byte integer form, giving 49 + 4 = 53 bytes.
  s << static_cast<int>(_qsize);
}
void QSXAtQueueCtr::read(QSXMediaInterface &s) {
  QSXAtCtr::read(s);
  int v = 0;
  s >> v;
  _qsize = v;
}

void QSXAtAutoCtr::reset() {
  QSXAtCtr::reset();
  _flag = 0;
}
void QSXAtAutoCtr::write(QSXMediaInterface &s) const {
  QSXAtCtr::write(s);
  s << static_cast<int>(_flag);
}
void QSXAtAutoCtr::read(QSXMediaInterface &s) {
  QSXAtCtr::read(s);
  int v = 0;
  s >> v;
  _flag = v;
}

void QSXAtPCtr::reset() {
  QSXAtCtr::reset();
  _timeA.init();
  _timeB.init();
  _timeC.init();
  _timeD.init();
  _uvalue = 0;
  _svalue = 0;
}
void QSXAtPCtr::write(QSXMediaInterface &s) const {
  QSXAtCtr::write(s);
  _timeA.write(s);
  _timeB.write(s);
  _timeC.write(s);
  _timeD.write(s);
  // The signed value goes first although _uvalue is declared first; read() relies on this order.
  // The record adds up to 49 + 4 * 8 + 4 + 4 = 89 bytes.
  s << static_cast<int>(_svalue) << static_cast<unsigned int>(_uvalue);
}
void QSXAtPCtr::read(QSXMediaInterface &s) {
  QSXAtCtr::read(s);
  _timeA.read(s);
  _timeB.read(s);
  _timeC.read(s);
  _timeD.read(s);
  int sv = 0;
  unsigned int uv = 0;
  s >> sv >> uv;
  _svalue = sv;
  _uvalue = uv;
}

void QSXAtAutoMachine::reset() {
  _p1.reset();
  _auto.reset();
  _p2.reset();
  _p3.reset();
  _p4.reset();
  // The marker is cleared here but is not part of write() or read(), so loading an entry cannot
  // change which run is marked.
  _running = 0;
}
// The automatic record stands between periodic 1 and 2: 89 + 53 + 3 * 89 = 409 bytes.
void QSXAtAutoMachine::write(QSXMediaInterface &s) const {
  _p1.write(s);
  _auto.write(s);
  _p2.write(s);
  _p3.write(s);
  _p4.write(s);
}
void QSXAtAutoMachine::read(QSXMediaInterface &s) {
  _p1.read(s);
  _auto.read(s);
  _p2.read(s);
  _p3.read(s);
  _p4.read(s);
}
QSXAtPCtr &QSXAtAutoMachine::periodic(int n) {
  switch (n) {
  case 1: return _p1;
  case 2: return _p2;
  case 3: return _p3;
  // Any number outside 1 to 3 lands here, so callers must keep n within 1 to 4.
  default: return _p4;
  }
}
const QSXAtPCtr &QSXAtAutoMachine::periodic(int n) const {
  // The other overload only selects a member, so casting const away modifies nothing.
  return const_cast<QSXAtAutoMachine *>(this)->periodic(n);
}

// Also run by the constructor. The reasons inside the function records keep their values, because
// QSXAtCtr::reset() leaves them alone.
void QSXAtIndexInfo::reset() {
  _primary = 0;
  _secondary = 0;
  _type = 1;
  _feature = 0;
  _docErrorCount = 0;
  _primaryDocCount = 0;
  _secondaryDocCount = 0;
  _serverLS = QSXLibraryService();
  _clientLS = QSXLibraryService();
  _update.reset();
  _indexFlags = 0;
  _ccsid = 100;
  _cleanUp.reset();
  _search.reset();
  _reorg.reset();
  _autoMachine.reset();
  _queue.reset();
  _clear.reset();
}

// The clear function and the automatic and periodic controllers have no code here and are reached
// through their own getters.
QSXAtCtr *QSXAtIndexInfo::get_function(QSXEnumFctCode code) {
  switch (code) {
  case QSX_FCT_SEARCH: return &_search;
  case QSX_FCT_QUEUE: return &_queue;
  case QSX_FCT_UPDATE: return &_update;
  case QSX_FCT_REORG: return &_reorg;
  case QSX_FCT_CLEANUP: return &_cleanUp;
  default: return nullptr;
  }
}

void QSXAtIndexInfo::write(QSXMediaInterface &s) const {
  s << static_cast<int>(_primary) << static_cast<int>(_secondary) << static_cast<int>(_feature);
  s << static_cast<unsigned int>(_docErrorCount) << static_cast<unsigned int>(_primaryDocCount)
    << static_cast<unsigned int>(_secondaryDocCount);
  // Type and flags share one word: type 1 with flags 3 is stored as 0x00030001. Bits 8 to 15 are
  // written as zero and ignored on reading.
  s << (static_cast<unsigned int>(_type) | (static_cast<unsigned int>(_indexFlags) << 16));
  s << static_cast<int>(_ccsid);
  _reorg.write(s);
  _update.write(s);
  _search.write(s);
  _cleanUp.write(s);
  _queue.write(s);
  _autoMachine.write(s);
  _serverLS.write(s);
  _clientLS.write(s);
  _clear.write(s);
  // Fills byte 771, the last of the 772.
  s << static_cast<unsigned char>(0);
}

void QSXAtIndexInfo::read(QSXMediaInterface &s) {
  int primary = 0, secondary = 0, feature = 0, ccsid = 0;
  unsigned int errors = 0, pcount = 0, scount = 0, typeWord = 0;
  unsigned char reserved = 0;
  s >> primary >> secondary >> feature >> errors >> pcount >> scount >> typeWord >> ccsid;
  _reorg.read(s);
  _update.read(s);
  _search.read(s);
  _cleanUp.read(s);
  _queue.read(s);
  _autoMachine.read(s);
  _serverLS.read(s);
  _clientLS.read(s);
  _clear.read(s);
  s >> reserved;
  // The stored numbers are 4 bytes wide, the members one or two, hence the locals and the
  // narrowing.
  _primary = static_cast<uint8_t>(primary);
  _secondary = static_cast<uint8_t>(secondary);
  _feature = static_cast<uint8_t>(feature);
  _docErrorCount = errors;
  _primaryDocCount = pcount;
  _secondaryDocCount = scount;
  _type = static_cast<uint8_t>(typeWord & 0xff);
  _indexFlags = static_cast<uint16_t>(typeWord >> 16);
  _ccsid = static_cast<uint16_t>(ccsid);
  // Tests the wide locals, not the narrowed members: a stored 257 would shrink to 1 and pass for a
  // valid database. The members are already assigned by now, so a caller must look at the stream
  // state before using them. Or-ing in rdstate() keeps error bits that were set earlier.
  if (primary < 0 || primary > 2 || secondary < 0 || secondary > 2)
    s.clear(s.rdstate() | QSXMediaInterface::failbit);
}

void QSXShAtEntry::init() {
  committed_.reset();
  indexID_ = QSXIndexID();
  working_.reset();
}

void QSXShAtEntry::write(QSXMediaInterface &s) const {
  // Saves the working information, so a change can reach the file before commitElement() shows it
  // to readers; if saving fails, the committed information still holds the old state.
  working_.write(s);
  indexID_.write(s);
}

void QSXShAtEntry::read(QSXMediaInterface &s) {
  // The working information is not touched; copyElement() brings it level before a change.
  committed_.read(s);
  indexID_.read(s);
}

std::ostream &operator<<(std::ostream &os, const QSXShAtEntry &e) {
  const QSXAtIndexInfo &i = e.get_atIndexInfo();
  os << "=============== QSXShAtEntry ==================" << std::endl;
  // The length is passed explicitly, so the name needs no terminator.
  os << " index name          : " << std::string(e.get_indexID().get_value(), e.get_indexID().get_length()) << std::endl;
  // Byte-sized members are cast to int, as the stream would otherwise print them as characters.
  os << "_primary :" << int(i._primary) << std::endl;
  os << "_secondary : " << int(i._secondary) << std::endl;
  os << "_feature   : " << int(i._feature) << std::endl;
  os << "_docErrorCount : " << i._docErrorCount << std::endl;
  os << "_primaryDocCount : " << i._primaryDocCount << std::endl;
  os << "_secondaryDocCount : " << i._secondaryDocCount << std::endl;
  os << "_type : " << int(i._type) << std::endl;
  os << "_indexFlags : " << int(i._indexFlags) << std::endl;
  os << "_ccsid: " << int(i._ccsid) << std::endl;
  return os;
}
