/*
 * Streams a download into a new temporary file while hashing it, and accepts it only when its
 * length and SHA-256 are the expected ones. download_verified hands two callbacks to the HTTP
 * client: on_head judges the response and creates the file, on_body writes, hashes and counts each
 * piece. Cleanup is left to the caller, which holds a PartFile for the temporary path and calls
 * install_as after success; without that, the destructor tries to delete what was written.
 */
#include "models/verified_download.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "core/http_client.h"
#include "core/ids.h"
#include "core/unique_fd.h"

namespace quorla::models {

namespace {

constexpr std::string_view kIncomplete = "Downloaded speech model is incomplete or invalid. Please try again.";
constexpr std::string_view kStalled = "Model download stalled for 60 seconds";
constexpr std::string_view kFailedPrefix = "Model download failed: ";

std::string system_error_text(int error) { return std::generic_category().message(error); }

class WriteFile {
public:
    // Exclusive creation: an existing file is never overwritten or reused.
    Status create(const std::filesystem::path& path) {
        UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
        if (!fd) return fail(system_error_text(errno));
        m_fd = std::move(fd);
        return {};
    }
    bool is_open() const { return static_cast<bool>(m_fd); }

    Status write(std::string_view bytes) {
        while (!bytes.empty()) {
            ssize_t n = ::write(m_fd.get(), bytes.data(), bytes.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return fail(system_error_text(errno));
            // A write may take fewer bytes than offered, so only the accepted part is dropped and
            // the loop offers the rest.
            bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return {};
    }

    Status sync() {
        if (::fsync(m_fd.get()) != 0) return fail(system_error_text(errno));
        return {};
    }

    // The data is already flushed, so a late close error has nothing left to lose.
    void close() { m_fd.reset(); }

private:
    UniqueFd m_fd;
};

}  // namespace

Status download_verified(std::string_view url, const std::filesystem::path& temp_path, std::uint64_t expected_size,
                         std::string_view expected_sha256, const DownloadProgress& progress,
                         const DownloadLimits& limits) {
    // Published files are served through redirects to their storage; the digest, not the
    // address, is what makes a file trustworthy.
    TRY_ASSIGN(auto client, HttpClient::create({.connect_timeout = limits.connect_timeout,
                                                .stall_timeout = limits.stall_timeout,
                                                .follow_redirects = true}));
    auto report = [&](std::uint64_t downloaded) {
        if (progress) progress(expected_size, downloaded);
    };

    WriteFile file;
    Sha256 digest;
    std::uint64_t received = 0;
    std::uint64_t reported = 0;
    HttpStreamHandler handler;
    // The answer's refusal, kept here with its kind: the client hands back only its text.
    Status refused = {};
    handler.on_head = [&](const HttpResponseHead& head) -> Status {
        if (!head.success())
            refused = fail(ErrorKind::BadDownload, std::string(kFailedPrefix) + http_status_text(head.status));
        else if (head.content_length && *head.content_length != expected_size)
            refused = fail(ErrorKind::BadDownload, kIncomplete);
        // A Status tests false when it holds a failure. Returning before create means a refused
        // response leaves no file on disk.
        if (!refused) return refused;
        report(0);
        return file.create(temp_path);
    };
    handler.on_body = [&](std::string_view piece) -> Status {
        TRY(file.write(piece));
        digest.update(piece);
        received += piece.size();
        // The full size is reported only after the digest check below.
        if (received - reported >= kProgressStep && received < expected_size) {
            report(received);
            reported = received;
        }
        return {};
    };

    // The cap stops a body that would run past the expected size as soon as it would.
    auto answer = client.send({.url = std::string(url), .max_body_bytes = expected_size}, handler);
    if (!answer) {
        // Checked before the client's own error, so that a bad status or a wrong announced length
        // keeps its BadDownload kind.
        if (!refused) return refused;
        auto& error = answer.error();
        switch (error.kind) {
            case HttpErrorKind::NoResponse: return fail(std::string(kFailedPrefix) + error.message);
            case HttpErrorKind::Stalled: return fail(std::string(kStalled));
            case HttpErrorKind::TooLarge: return fail(ErrorKind::BadDownload, kIncomplete);
            case HttpErrorKind::BodyFailed:
            case HttpErrorKind::Aborted: return fail(std::move(error.message));
        }
    }
    // Without this test, a transfer that ended without error but never created the file would go
    // on to sync a descriptor that was not opened.
    if (!file.is_open()) return fail(ErrorKind::BadDownload, kIncomplete);
    // Flushed before the caller can rename it, so the final name is not given to data still
    // waiting to be written.
    TRY(file.sync());
    file.close();
    // Catches a body that ended early when the response announced no length, since on_head can
    // compare only a length that is present.
    if (received != expected_size) return fail(ErrorKind::BadDownload, kIncomplete);
    if (digest.finish() != expected_sha256) return fail(ErrorKind::BadDownload, kIncomplete);
    report(expected_size);
    return {};
}

std::filesystem::path part_path(const std::filesystem::path& folder, std::string_view file_name) {
    // The random part gives each attempt its own name, so the exclusive creation does not collide
    // with a leftover part file or a concurrent download of the same model.
    return folder / (std::string(file_name) + "." + new_uuid_v4() + ".part");
}

PartFile::~PartFile() {
    if (m_installed) return;
    // A destructor cannot return a failure, and the file may never have been created, so the
    // outcome of the removal is dropped.
    std::error_code ignored;
    std::filesystem::remove(m_path, ignored);
}

Status PartFile::install_as(const std::filesystem::path& destination) {
    std::error_code ec;
    // A rename replaces an existing destination in one step. If it fails, m_installed stays false
    // and the destructor still tries to remove the part file.
    std::filesystem::rename(m_path, destination, ec);
    if (ec) return fail(ec.message());
    m_installed = true;
    return {};
}

Json progress_payload(std::string_view file_name, std::uint64_t total, std::uint64_t downloaded) {
    Json payload = Json::object();
    payload["model"] = file_name;
    payload["total"] = total;
    payload["downloaded"] = downloaded;
    return payload;
}

}  // namespace quorla::models
