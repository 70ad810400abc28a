/*
 * Passes one owned error object along a list of converters until one accepts it. Ownership moves
 * into each converter and comes back in its outcome, which is either the final answer or the
 * object to offer next.
 */
#include "registry/error_wrappers.hpp"

#include <string>

namespace razuvod {
namespace {

// Stands in for the object a faulty converter lost (it handed back none), so the failure still
// reaches its caller as an error.
class ConverterLostError final : public ErrorObject {
  public:
    void write_text(std::string& out) const override {
        out += "an error converter returned no error object";
    }
    void write_debug(std::string& out) const override { out += "ConverterLostError"; }
};

}  // namespace

void ErrorWrapperRegistry::add(ErrorWrapper wrapper) {
    entries_.append(std::move(wrapper));
}

WrapOutcome ErrorWrapperRegistry::try_wrap(ErrorBox error) const {
    const auto entries = entries_.snapshot();
    if (entries) {
        for (const auto& wrapper : *entries) {
            WrapOutcome outcome = (*wrapper)(std::move(error));
            // Tested before accepted, so a missing object counts as lost whether the converter
            // accepted or declined. Otherwise an empty box could reach the caller or the next
            // converter.
            if (!outcome.error) {
                return WrapOutcome::accept(std::make_unique<ConverterLostError>());
            }
            if (outcome.accepted) {
                return outcome;
            }
            // The call above moved error away and left it empty; this refills it for the next
            // converter or the final decline.
            error = std::move(outcome.error);
        }
    }
    return WrapOutcome::decline(std::move(error));
}

std::size_t ErrorWrapperRegistry::size() const {
    const auto entries = entries_.snapshot();
    return entries ? entries->size() : 0;
}

ErrorWrapperRegistry& ErrorWrappersGlobal::operator*() const {
    static auto* const registry = new ErrorWrapperRegistry();
    return *registry;
}

void add_error_wrapper(ErrorWrapper wrapper) {
    ERROR_WRAPPERS->add(std::move(wrapper));
}

WrapOutcome try_wrap_boxed_error(ErrorBox error) {
    return ERROR_WRAPPERS->try_wrap(std::move(error));
}

}  // namespace razuvod
