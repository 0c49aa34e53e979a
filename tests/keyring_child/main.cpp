// quorla_keyring_child: a test-only program that works on one item of the desktop's keyring
// through the key store, as another running copy of the program would, and prints one line
// per failure with the sentence the user would read:
//   <operation> failed: <sentence>
//
// usage: quorla_keyring_child save|remove|read <account> <rounds>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/result.h"
#include "credentials/keychain_store.h"
#include "platform/linux/libsecret_secret_store.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quorla_keyring_child save|remove|read <account> <rounds>\n");
        return 2;
    }
    const std::string_view operation = argv[1];
    const quorla::credentials::KeychainStore item{"com.velmoquint.test", argv[2]};
    const int rounds = std::atoi(argv[3]);
    auto secrets = quorla::platform::make_libsecret_secret_store();
    for (int round = 0; round < rounds; ++round) {
        std::string failure;
        if (operation == "save") {
            if (auto saved = item.write(*secrets, "sk-churn-" + std::to_string(round)); !saved) failure = saved.error();
        } else if (operation == "remove") {
            if (auto removed = item.remove(*secrets); !removed) failure = removed.error();
        } else if (operation == "read") {
            if (auto read = item.read(*secrets); !read) failure = read.error();
        } else {
            std::fprintf(stderr, "unknown operation %s\n", argv[1]);
            return 2;
        }
        if (!failure.empty()) std::printf("%s failed: %s\n", argv[1], failure.c_str());
    }
    return 0;
}
