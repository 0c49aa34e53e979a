/*
 * Registers a shell script as the XDG default handler for four URL schemes and reads back what it
 * wrote. Installation writes the script, a desktop entry that runs it, a MIME cache and a defaults
 * list. Opening an address through those entries runs the script, which appends it to the record
 * file. Reading gives meaningful results only for the path that was given to the installation.
 */
#include "app/url_recorder.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace quorla::app {

namespace fs = std::filesystem;

namespace {

void write(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

}  // namespace

void install_recording_handler(const std::map<std::string, std::string>& environment, const fs::path& record) {
    const fs::path data_home = environment.at("XDG_DATA_HOME");
    const fs::path script = data_home / "record.sh";
    write(script, "printf '%s\\n' \"$1\" >> '" + record.string() + "'\n");
    std::string types, cache = "[MIME Cache]\n", defaults = "[Default Applications]\n";
    for (const char* scheme : {"http", "https", "mailto", "tel"}) {
        const std::string type = "x-scheme-handler/" + std::string(scheme);
        types += type + ";";
        // The cache maps a type to a list, hence the semicolon that the defaults line lacks.
        cache += type + "=recorder.desktop;\n";
        defaults += type + "=recorder.desktop\n";
    }
    write(data_home / "applications" / "recorder.desktop",
          "[Desktop Entry]\nType=Application\nName=Recorder\nExec=/bin/sh " + script.string() +
              " %u\nMimeType=" + types + "\n");
    // GIO lists nothing without the cache that update-desktop-database would write.
    write(data_home / "applications" / "mimeinfo.cache", cache);
    write(fs::path(environment.at("XDG_CONFIG_HOME")) / "mimeapps.list", defaults);
}

std::vector<std::string> recorded(const fs::path& record) {
    // A record file that does not exist yet reads as an empty list, not as an error.
    std::ifstream in(record);
    std::vector<std::string> opened;
    for (std::string line; std::getline(in, line);) opened.push_back(line);
    std::sort(opened.begin(), opened.end());
    return opened;
}

}  // namespace quorla::app
