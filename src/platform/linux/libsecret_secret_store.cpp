#include "platform/linux/libsecret_secret_store.h"

#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <type_traits>
#include <vector>

namespace quorla::platform {

namespace {

constexpr const char* kSchemaName = "com.velmoquint.Secret";

// Items are found by their two attributes alone, whatever schema name an item carries, so the
// address means exactly "this service, this account": an item another program stored with the
// same attributes is found, replaced and deleted like our own.
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        kSchemaName,
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr};
    return &kSchema;
}

struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
struct ObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
struct HashTableUnref {
    void operator()(GHashTable* t) const noexcept { g_hash_table_unref(t); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;
using ServicePtr = std::unique_ptr<SecretService, ObjectUnref>;
using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;
using AttributesPtr = std::unique_ptr<GHashTable, HashTableUnref>;

// A failed call with where its code comes from, so the caller can tell a lost connection from
// a refusal. The message is dropped on purpose.
struct Failure {
    GQuark domain = 0;
    int code = 0;
    bool not_created = false;  // no keyring to save into, and its creation was cancelled
};

template <class T>
using Attempt = std::expected<T, Failure>;

Failure failure_of(const ErrorPtr& error) {
    // A call that failed without saying why still fails (code 0 is then what the user sees).
    if (!error) return {};
    return {error->domain, error->code};
}

// Items the service keeps locked after the unlock prompt was dismissed or refused.
Failure locked() { return {SECRET_ERROR, SECRET_ERROR_IS_LOCKED}; }

// An item that the search found and that was gone (deleted or replaced by another program)
// before its secret could be handed over.
Failure vanished() { return {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT}; }

// A save into the default keyring when there is none: the service asked the user to create
// one (its own prompt), and the prompt was dismissed.
Failure not_created() { return {SECRET_ERROR, SECRET_ERROR_NO_SUCH_OBJECT, true}; }

// What to do after a failed attempt.
enum class Next {
    Retry,      // another program changed the item under us: look again on the same connection
    Reconnect,  // the connection or the service behind it went away: once more over a new one
    Answer,     // a true answer (locked, refused, cancelled): give it
};

bool timed_out(const Failure& failure) {
    return (failure.domain == G_IO_ERROR && failure.code == G_IO_ERROR_TIMED_OUT) ||
           (failure.domain == G_DBUS_ERROR &&
            (failure.code == G_DBUS_ERROR_TIMEOUT || failure.code == G_DBUS_ERROR_TIMED_OUT));
}

// No owner for the service's name and none the bus can start, or no bus at all to ask.
bool service_missing(const Failure& failure, bool connecting) {
    if (failure.domain == G_DBUS_ERROR)
        return failure.code == G_DBUS_ERROR_SERVICE_UNKNOWN || failure.code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
               (failure.code >= G_DBUS_ERROR_SPAWN_EXEC_FAILED && failure.code <= G_DBUS_ERROR_SPAWN_NO_MEMORY);
    // Getting the service fails with an I/O error only when the bus itself cannot be reached.
    return connecting && failure.domain == G_IO_ERROR && failure.code != G_IO_ERROR_CANCELLED;
}

Next next_after(const Failure& failure, bool connecting) {
    // Asking again would only show the same prompt again.
    if (failure.not_created) return Next::Answer;
    if (timed_out(failure)) return Next::Answer;
    if (failure.domain == G_IO_ERROR && failure.code == G_IO_ERROR_CANCELLED) return Next::Answer;
    // Getting the service failed: the bus or the service may be back on a new connection.
    if (connecting) return Next::Reconnect;
    // gnome-keyring answers a call on an item path that no longer exists with "unknown method",
    // other services with "no such object".
    if ((failure.domain == G_DBUS_ERROR &&
         (failure.code == G_DBUS_ERROR_UNKNOWN_METHOD || failure.code == G_DBUS_ERROR_UNKNOWN_OBJECT)) ||
        (failure.domain == SECRET_ERROR && failure.code == SECRET_ERROR_NO_SUCH_OBJECT))
        return Next::Retry;
    if (failure.domain == G_DBUS_ERROR) return Next::Reconnect;
    if (failure.domain == G_IO_ERROR) return Next::Reconnect;
    if (failure.domain == SECRET_ERROR && failure.code == SECRET_ERROR_PROTOCOL) return Next::Reconnect;
    return Next::Answer;
}

AttributesPtr attributes_of(const std::string& service, const std::string& account) {
    return AttributesPtr(
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr));
}

// Whether the service has a default keyring. When it cannot tell, it is taken to have one.
bool has_default_collection(SecretService* secrets) {
    GError* raw_error = nullptr;
    SecretCollection* collection = secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                                    SECRET_COLLECTION_NONE, nullptr, &raw_error);
    ErrorPtr error(raw_error);
    if (collection) g_object_unref(collection);
    return collection || error;
}

bool is_ours(SecretItem* item) {
    gchar* name = secret_item_get_schema_name(item);
    const bool ours = name && std::string_view(name) == kSchemaName;
    g_free(name);
    return ours;
}

// Every item at the address, in every collection, locked ones included. With `unlock`, the
// service is asked to unlock the locked ones first (its own prompt, at most once per search).
Attempt<std::vector<ItemPtr>> search(SecretService* secrets, const std::string& service, const std::string& account,
                                     bool unlock, bool load_secrets) {
    int flags = SECRET_SEARCH_ALL;
    if (unlock) flags |= SECRET_SEARCH_UNLOCK;
    if (load_secrets) flags |= SECRET_SEARCH_LOAD_SECRETS;
    AttributesPtr attributes = attributes_of(service, account);
    GError* raw_error = nullptr;
    GList* found = secret_service_search_sync(secrets, schema(), attributes.get(),
                                              static_cast<SecretSearchFlags>(flags), nullptr, &raw_error);
    ErrorPtr error(raw_error);
    std::vector<ItemPtr> items;
    for (GList* at = found; at; at = at->next) items.emplace_back(static_cast<SecretItem*>(at->data));
    g_list_free(found);
    if (error) return std::unexpected(failure_of(error));
    // Our own item first, so a lookup prefers it over one of another program.
    std::stable_partition(items.begin(), items.end(), [](const ItemPtr& item) { return is_ours(item.get()); });
    return items;
}

// Found items that are still locked cannot be read, replaced or deleted: a locked keyring is
// not an empty one.
bool any_locked(const std::vector<ItemPtr>& items) {
    for (const ItemPtr& item : items)
        if (secret_item_get_locked(item.get())) return true;
    return false;
}

Attempt<std::optional<std::string>> read_item(SecretService* secrets, const std::string& service,
                                              const std::string& account) {
    auto items = search(secrets, service, account, true, true);
    if (!items) return std::unexpected(items.error());
    if (items->empty()) return std::optional<std::string>();
    if (any_locked(*items)) return std::unexpected(locked());
    ValuePtr value(secret_item_get_secret(items->front().get()));
    // Loaded with the search; none here means the item went away between the search and the
    // hand-over (the service skips paths it no longer has).
    if (!value) return std::unexpected(vanished());
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::optional<std::string>(std::string(bytes, length));
}

Attempt<void> delete_items(std::vector<ItemPtr>::const_iterator from, std::vector<ItemPtr>::const_iterator to) {
    for (; from != to; ++from) {
        GError* raw_error = nullptr;
        secret_item_delete_sync(from->get(), nullptr, &raw_error);
        ErrorPtr error(raw_error);
        // Deleted by someone else meanwhile is deleted.
        if (error && next_after(failure_of(error), false) != Next::Retry) return std::unexpected(failure_of(error));
    }
    return {};
}

Attempt<void> write_item(SecretService* secrets, const std::string& service, const std::string& account,
                         std::string_view bytes) {
    auto items = search(secrets, service, account, true, false);
    if (!items) return std::unexpected(items.error());
    if (any_locked(*items)) return std::unexpected(locked());
    ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"));
    auto others = items->cbegin();
    bool saved = false;
    if (!items->empty() && is_ours(items->front().get())) {
        GError* raw_error = nullptr;
        secret_item_set_secret_sync(items->front().get(), value.get(), nullptr, &raw_error);
        ErrorPtr error(raw_error);
        ++others;
        // Deleted by another program meanwhile: a new item takes its place below.
        if (error && next_after(failure_of(error), false) != Next::Retry) return std::unexpected(failure_of(error));
        saved = !error;
    }
    if (!saved) {
        // The label names the service so the user can tell the item apart; never the secret.
        const std::string label = "Quorla (" + service + ")";
        AttributesPtr attributes = attributes_of(service, account);
        GError* raw_error = nullptr;
        // Creates the item in the default collection, or replaces the one there with the same
        // attributes; the service asks to unlock it if needed.
        secret_service_store_sync(secrets, schema(), attributes.get(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                  value.get(), nullptr, &raw_error);
        ErrorPtr error(raw_error);
        if (error) {
            // With no default keyring the service first offers to create one; dismissed, the
            // store fails on the keyring that was never made.
            const Failure failure = failure_of(error);
            if (next_after(failure, false) == Next::Retry && !has_default_collection(secrets))
                return std::unexpected(not_created());
            return std::unexpected(failure);
        }
    }
    // Any other item at the address would answer a later read instead of the saved key.
    return delete_items(others, items->cend());
}

Attempt<void> remove_items(SecretService* secrets, const std::string& service, const std::string& account) {
    auto items = search(secrets, service, account, true, false);
    if (!items) return std::unexpected(items.error());
    if (any_locked(*items)) return std::unexpected(locked());
    if (auto deleted = delete_items(items->cbegin(), items->cend()); !deleted) return deleted;
    // Removed means gone: look again rather than trust the answers. An item found now was
    // saved again by another program after our deletion, or was never deleted: either way the
    // removal starts over.
    auto left = search(secrets, service, account, false, false);
    if (!left) return std::unexpected(left.error());
    if (any_locked(*left)) return std::unexpected(locked());
    if (!left->empty()) return std::unexpected(vanished());
    return {};
}

// How often an operation is tried when other programs keep changing the item under it.
constexpr int kAttempts = 8;

SecretStoreError answer_for(const Failure& failure, bool connecting) {
    if (failure.not_created) return {failure.code, SecretFailure::NotCreated};
    if (timed_out(failure)) return {failure.code, SecretFailure::NotResponding};
    if (service_missing(failure, connecting)) return {failure.code, SecretFailure::NoService};
    return {failure.code, SecretFailure::Refused};
}

// Runs `operation` over libsecret's shared connection to the service, whose calls wait at most
// `timeout` for an answer. An item that changed under the operation makes it look again. When
// the connection turns out to be dead (the daemon restarted under us and libsecret still holds
// its old session), the cached service is dropped and the operation runs once more on a new
// one. A service that does not answer in time is not asked again: the caller hears so at once.
// When the item keeps changing through every attempt, `settled` gives the answer.
template <class T, class Operation, class Settled>
SecretResult<T> with_service(std::chrono::milliseconds timeout, const Operation& operation, const Settled& settled) {
    bool reconnected = false;
    int changes_in_a_row = 0;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        GError* raw_error = nullptr;
        ServicePtr secrets(secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw_error));
        ErrorPtr error(raw_error);
        Failure failure;
        bool connecting = false;
        if (!secrets) {
            failure = failure_of(error);
            connecting = true;
        } else {
            g_dbus_proxy_set_default_timeout(G_DBUS_PROXY(secrets.get()), static_cast<gint>(timeout.count()));
            Attempt<T> outcome = operation(secrets.get());
            if (outcome) {
                if constexpr (std::is_void_v<T>) return {};
                else return std::move(*outcome);
            }
            failure = outcome.error();
        }
        Next next = next_after(failure, connecting);
        if (next == Next::Retry) {
            // The same change twice over may be a session the service no longer knows.
            if (++changes_in_a_row < 3 || reconnected) continue;
            next = Next::Reconnect;
        }
        changes_in_a_row = 0;
        if (next == Next::Answer || reconnected) return std::unexpected(answer_for(failure, connecting));
        secret_service_disconnect();
        reconnected = true;
    }
    return settled();
}

class LibsecretSecretStore final : public SecretStore {
public:
    explicit LibsecretSecretStore(std::chrono::milliseconds call_timeout) : m_call_timeout(call_timeout) {}

    SecretResult<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        return with_service<std::optional<std::string>>(
            m_call_timeout, [&](SecretService* secrets) { return read_item(secrets, s, a); },
            // Found every time and gone every time before its secret came: nothing is there to read.
            [] { return SecretResult<std::optional<std::string>>(std::nullopt); });
    }

    SecretResult<void> write(std::string_view service, std::string_view account, std::string_view bytes) override {
        const std::string s(service), a(account);
        return with_service<void>(
            m_call_timeout, [&](SecretService* secrets) { return write_item(secrets, s, a, bytes); },
            [] { return SecretResult<void>(std::unexpected(SecretStoreError{SECRET_ERROR_NO_SUCH_OBJECT})); });
    }

    SecretResult<void> remove(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        return with_service<void>(
            m_call_timeout, [&](SecretService* secrets) { return remove_items(secrets, s, a); },
            [] { return SecretResult<void>(std::unexpected(SecretStoreError{SECRET_ERROR_NO_SUCH_OBJECT})); });
    }

private:
    const std::chrono::milliseconds m_call_timeout;
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_secret_store(std::chrono::milliseconds call_timeout) {
    return std::make_unique<LibsecretSecretStore>(call_timeout);
}

}  // namespace quorla::platform
