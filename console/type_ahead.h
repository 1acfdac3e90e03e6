// The keys typed in the picture window and not yet taken, oldest first (a plain model, used by
// the window). It holds a fixed number of keys; a key typed while it is full is dropped.
#pragma once

#include <cstddef>
#include <deque>

#include "console/keys.h"

namespace tolvenik {

class TypeAhead {
  public:
    static constexpr size_t capacity = 64;

    // False, the key dropped, when the buffer is full.
    bool push(Key key);
    bool take(Key& key);
    bool empty() const { return keys_.empty(); }
    void clear() { keys_.clear(); }

  private:
    std::deque<Key> keys_;
};

}  // namespace tolvenik
