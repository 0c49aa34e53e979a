#include "platform/linux/libsecret_secret_store.h"

#include <libsecret/secret.h>

#include <string>

namespace quorla::platform {

namespace {

// Items are found by their two attributes alone, whatever schema name an item carries, so the
// address means exactly "this service, this account".
const SecretSchema* schema() {
    static const SecretSchema kSchema = {
        "com.velmoquint.Secret",
        SECRET_SCHEMA_DONT_MATCH_NAME,
        {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
        0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
    return &kSchema;
}

struct ErrorFree {
    void operator()(GError* e) const noexcept { g_error_free(e); }
};
struct ValueUnref {
    void operator()(SecretValue* v) const noexcept { secret_value_unref(v); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;
using ValuePtr = std::unique_ptr<SecretValue, ValueUnref>;

// The code of a failed call. A call that failed without saying why still fails (code 0 is
// then what the user sees); the message is dropped on purpose.
SecretStoreError error_of(const ErrorPtr& error) { return SecretStoreError{error ? error->code : 0}; }

class LibsecretSecretStore final : public SecretStore {
public:
    SecretResult<std::optional<std::string>> read(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GError* raw_error = nullptr;
        // The binary form hands back the bytes as stored, so an item that is not text reaches
        // the caller instead of reading as absent.
        ValuePtr value(secret_password_lookup_binary_sync(schema(), nullptr, &raw_error, "service", s.c_str(),
                                                          "account", a.c_str(), nullptr));
        ErrorPtr error(raw_error);
        if (error) return std::unexpected(error_of(error));
        if (!value) return std::optional<std::string>();
        gsize length = 0;
        const gchar* bytes = secret_value_get(value.get(), &length);
        return std::optional<std::string>(std::string(bytes, length));
    }

    SecretResult<void> write(std::string_view service, std::string_view account, std::string_view bytes) override {
        const std::string s(service), a(account);
        // The label names the service so the user can tell the item apart; never the secret.
        const std::string label = "Quorla (" + s + ")";
        ValuePtr value(secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream"));
        GError* raw_error = nullptr;
        // Storing under the same attributes replaces the item's secret.
        bool stored = secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(),
                                                        value.get(), nullptr, &raw_error, "service", s.c_str(),
                                                        "account", a.c_str(), nullptr);
        ErrorPtr error(raw_error);
        if (!stored || error) return std::unexpected(error_of(error));
        return {};
    }

    SecretResult<void> remove(std::string_view service, std::string_view account) override {
        const std::string s(service), a(account);
        GError* raw_error = nullptr;
        // False without an error means there was nothing to delete.
        secret_password_clear_sync(schema(), nullptr, &raw_error, "service", s.c_str(), "account", a.c_str(), nullptr);
        ErrorPtr error(raw_error);
        if (error) return std::unexpected(error_of(error));
        return {};
    }
};

}  // namespace

std::unique_ptr<SecretStore> make_libsecret_secret_store() { return std::make_unique<LibsecretSecretStore>(); }

}  // namespace quorla::platform
