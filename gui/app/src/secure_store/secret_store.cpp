/*
 * Puts two secret backends behind one find, store and clear. Each of these calls first asks
 * through reachable_service() whether the service backend answers at that moment, so the choice
 * between service and file can change from one call to the next. The process-wide default is a
 * shared pointer behind a mutex: install_default_secret_store() builds and sets it, and
 * default_secret_store() gives out copies.
 */
#include "secure_store/secret_store.hpp"

#include <mutex>

#include "env/data_dir.hpp"
#include "error/error.hpp"
#include "log/log.hpp"
#include "secure_store/secret_file.hpp"
#include "secure_store/secret_service.hpp"

namespace razuvod::app::secure_store {
namespace {

// Held just while the pointer is replaced or copied, not during work on the store itself.
std::mutex default_mutex;
std::shared_ptr<SecretStore> default_store;  // guarded by default_mutex

}  // namespace

std::shared_ptr<SecretStore> SecretStore::create_platform_store(
    const std::filesystem::path& data_dir) {
    return std::make_shared<SecretStore>(std::make_unique<SecretService>(),
                                         std::make_unique<SecretFile>(data_dir / SECRET_FILE_NAME));
}

SecretBackend* SecretStore::reachable_service() {
    return service_ && service_->available() ? service_.get() : nullptr;
}

Result<std::optional<SecretBytes>> SecretStore::find(std::string_view service,
                                                     std::string_view account) {
    if (SecretBackend* reachable = reachable_service()) {
        // An error from the service ends the lookup here; the file is asked when the service has
        // no such item, for example one stored while the service was unreachable.
        std::optional<SecretBytes> secret = RZ_TRY(reachable->find(service, account));
        if (secret) {
            return secret;
        }
    }
    return add_caller(file_->find(service, account));
}

Result<void> SecretStore::store(std::string_view service, std::string_view account,
                                const SecretBytes& secret) {
    SecretBackend* reachable = reachable_service();
    if (reachable == nullptr) {
        return add_caller(file_->store(service, account, secret));
    }
    // The file's item is removed after the service has accepted the secret, so a failed store
    // leaves that copy in place.
    RZ_TRY(reachable->store(service, account, secret));
    // The service's item is read first, so an old file item left behind is never used.
    if (auto cleared = file_->clear(service, account); !cleared) {
        // The secret is already stored at this point, so the failed removal is logged and the call
        // still succeeds.
        RZ_WARN("razuvod_lib::settings::secure_store",
                "Could not remove the file's copy of a secret now kept by the secret service: {}",
                cleared.error().to_string());
    }
    return {};
}

Result<void> SecretStore::clear(std::string_view service, std::string_view account) {
    if (SecretBackend* reachable = reachable_service()) {
        // A failure returns before the file is touched, so the file's item stays.
        RZ_TRY(reachable->clear(service, account));
    }
    return add_caller(file_->clear(service, account));
}

Result<void> install_default_secret_store(Location where) {
    const std::optional<std::filesystem::path> data_dir = RZ_TRY_AT(where, env::branch_data_dir());
    if (!data_dir) {
        // The default store is left as it was on this path.
        return fail(Error::app_data_directory_not_found(), where);
    }
    set_default_secret_store(SecretStore::create_platform_store(*data_dir));
    return {};
}

void set_default_secret_store(std::shared_ptr<SecretStore> store) {
    std::lock_guard lock(default_mutex);
    default_store = std::move(store);
}

std::shared_ptr<SecretStore> default_secret_store() {
    std::lock_guard lock(default_mutex);
    // The caller's copy shares ownership, so a store in use outlives a later replacement of the
    // default.
    return default_store;
}

}  // namespace razuvod::app::secure_store
