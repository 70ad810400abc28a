#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

#include "engine/slot_key.hpp"
#include "error_stack/result.hpp"

namespace razuvod::engine {

// A generational map: inserting a value hands out a fresh key; a key finds its value only while
// the slot still holds the value inserted under it. A removed value's key is stale for good:
// the slot's version changes before the slot is reused. Iteration runs in slot order.
//
// A slot's version is odd while it holds a value and even while it is vacant.
template <class Key, class Value>
class SlotMap {
  public:
    // Inserts the value that `make(key)` returns under `key`, so the value can learn its own
    // key before it exists. When `make` fails, nothing is inserted and its error is returned.
    template <class Make>
    requires std::is_same_v<std::invoke_result_t<Make&, Key>, Result<Value>> Result<Key>
    try_insert_with_key(Make&& make) {
        const std::uint32_t index = vacant_index();
        const Key key{KeyData{index, slot_version(index) + 1}};
        occupy(index, RZ_TRY(make(key)));
        return key;
    }

    Key insert(Value value) {
        const std::uint32_t index = vacant_index();
        occupy(index, std::move(value));
        return Key{KeyData{index, slots_[index].version}};
    }

    Value* get(Key key) {
        Slot* slot = find(*this, key);
        return slot != nullptr ? &*slot->value : nullptr;
    }
    const Value* get(Key key) const {
        const Slot* slot = find(*this, key);
        return slot != nullptr ? &*slot->value : nullptr;
    }

    bool contains(Key key) const { return get(key) != nullptr; }

    // Takes the value out; its key becomes stale.
    std::optional<Value> remove(Key key) {
        Slot* slot = find(*this, key);
        if (slot == nullptr) {
            return std::nullopt;
        }
        std::optional<Value> value = std::exchange(slot->value, std::nullopt);
        ++slot->version;
        free_.push_back(key.data.idx);
        --size_;
        return value;
    }

    // Removes every entry for which keep(key, value) is false.
    template <class Keep>
    void retain(Keep&& keep) {
        for (std::uint32_t index = 0; index < slots_.size(); ++index) {
            Slot& slot = slots_[index];
            if (slot.value && !keep(Key{KeyData{index, slot.version}}, *slot.value)) {
                remove(Key{KeyData{index, slot.version}});
            }
        }
    }

    // Calls visit(key, value) for every entry in slot order.
    template <class Visit>
    void for_each(Visit&& visit) const {
        for (std::uint32_t index = 0; index < slots_.size(); ++index) {
            const Slot& slot = slots_[index];
            if (slot.value) {
                visit(Key{KeyData{index, slot.version}}, *slot.value);
            }
        }
    }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    void clear() {
        for (std::uint32_t index = 0; index < slots_.size(); ++index) {
            if (slots_[index].value) {
                remove(Key{KeyData{index, slots_[index].version}});
            }
        }
    }

  private:
    struct Slot {
        std::uint32_t version = 0;
        std::optional<Value> value;
    };

    // The slot the next insert uses: the one vacated last, else a new one.
    std::uint32_t vacant_index() const {
        if (!free_.empty()) {
            return free_.back();
        }
        if (slots_.size() >= KeyData::NULL_INDEX) {
            throw std::length_error("slot map is full");
        }
        return static_cast<std::uint32_t>(slots_.size());
    }

    std::uint32_t slot_version(std::uint32_t index) const {
        return index < slots_.size() ? slots_[index].version : 0;
    }

    void occupy(std::uint32_t index, Value&& value) {
        if (index == slots_.size()) {
            slots_.emplace_back();
        } else {
            free_.pop_back();
        }
        Slot& slot = slots_[index];
        slot.value.emplace(std::move(value));
        ++slot.version;
        ++size_;
    }

    // The slot holding the value inserted under `key`, or null.
    template <class Self>
    static auto find(Self& self, Key key) -> decltype(&self.slots_[0]) {
        const KeyData data = key.data;
        if (data.idx >= self.slots_.size()) {
            return nullptr;
        }
        auto& slot = self.slots_[data.idx];
        return slot.value && slot.version == data.version ? &slot : nullptr;
    }

    std::vector<Slot> slots_;
    std::vector<std::uint32_t> free_;
    std::size_t size_ = 0;
};

}  // namespace razuvod::engine
