#include "engine/error_collector.hpp"

#include <string_view>
#include <utility>

#include "error_stack/format.hpp"
#include "log/log.hpp"
#include "runtime/spawn.hpp"

namespace razuvod::engine {
namespace {

constexpr std::string_view TARGET = "razuvod_engine::engine";

void run_collector(rt::Receiver<ErrorStack>& queue, ErrorCallbackSlot& callback_slot) {
    for (;;) {
        auto error = queue.recv();
        if (!error) {
            return;
        }
        if (auto unhandled = callback_slot.call(std::move(*error))) {
            RZ_ERROR(TARGET, "Error received but no callback set: {:?}", *unhandled);
        }
    }
}

}  // namespace

void ErrorCallbackSlot::set(ErrorCallback callback) {
    ErrorCallback previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(callback_, std::move(callback));
    }
}

std::optional<ErrorStack> ErrorCallbackSlot::call(ErrorStack error) {
    std::lock_guard lock(mutex_);
    if (!callback_) {
        return error;
    }
    callback_(std::move(error));
    return std::nullopt;
}

void RazuvodEngineErrorCollector::collect(ErrorStack error) const {
    (void)queue_.try_send(std::move(error));
}

ErrorCollectorTask start_error_collector() {
    auto [sender, receiver] = rt::Channel<ErrorStack>(RazuvodEngineErrorCollector::CAPACITY);
    auto callback_slot = std::make_shared<ErrorCallbackSlot>();
    auto task = rt::spawn("ErrorCollector", [queue = std::move(receiver), callback_slot]() mutable {
        run_collector(queue, *callback_slot);
    });
    return ErrorCollectorTask{RazuvodEngineErrorCollector(std::move(sender)),
                              std::move(callback_slot), std::move(task)};
}

}  // namespace razuvod::engine
