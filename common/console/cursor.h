// CoClCursorABase: the common library's one-directional cursor interface.
#pragma once

// A cursor walks a sequence from its first element to its last. setToFirst() and setToNext()
// return whether the cursor stands on an element afterwards; isValid() tells the same at any time.
class CoClCursorABase {
public:
  virtual ~CoClCursorABase() = default;
  virtual int setToFirst() = 0;
  virtual int setToNext() = 0;
  virtual int isValid() const = 0;
};
