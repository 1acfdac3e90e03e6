/*
 * Queues keys: push refuses a new one when full, and take leaves its argument alone when empty.
 */
#include "console/type_ahead.h"

namespace tolvenik {

bool TypeAhead::push(Key key) {
    if (keys_.size() == capacity) return false;
    keys_.push_back(key);
    return true;
}

bool TypeAhead::take(Key& key) {
    if (keys_.empty()) return false;
    key = keys_.front();
    keys_.pop_front();
    return true;
}

}  // namespace tolvenik
