#include "platform/linux/blocked_thread_stack.h"

#include <fcntl.h>
#include <link.h>
#include <unistd.h>

#include <libunwind.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/shared_library.h"

namespace quorla::platform {

namespace {

// The remote-capable unwinder, whose address space takes our memory reads. Opened, never
// linked: linking it would put its own copies of the C++ unwinding functions in front of the
// compiler's for the whole program.
struct Unwinder {
    decltype(&unw_create_addr_space) create_addr_space = nullptr;
    decltype(&unw_get_accessors) get_accessors = nullptr;
    decltype(&unw_init_remote) init_remote = nullptr;
    decltype(&unw_step) step = nullptr;
    decltype(&unw_get_reg) get_reg = nullptr;
    unw_addr_space_t space = nullptr;
};

struct Range {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// What one unwind may read: the thread's stack above its stack pointer, and the loaded images.
struct Reading {
    std::uintptr_t pc = 0;
    std::uintptr_t sp = 0;
    Range stack;
    std::vector<Range> images;

    bool readable(std::uintptr_t address) const {
        if (address >= stack.begin && address + sizeof(unw_word_t) <= stack.end) return true;
        for (const Range& image : images) {
            if (address >= image.begin && address + sizeof(unw_word_t) <= image.end) return true;
        }
        return false;
    }
};

// Reads another thread's stack as it is, redzones and unsynchronised words included: the
// sanitizers would take either for a fault of ours.
[[gnu::no_sanitize("address", "thread")]] int access_memory(unw_addr_space_t, unw_word_t address, unw_word_t* value,
                                                            int write, void* argument) {
    const auto* reading = static_cast<const Reading*>(argument);
    if (write || !reading->readable(address)) return -UNW_EINVAL;
    // A word may be unaligned (the unwinder reads code at any address): a copy, not a load.
    __builtin_memcpy(value, reinterpret_cast<const void*>(address), sizeof(*value));
    return 0;
}

int access_register(unw_addr_space_t, unw_regnum_t reg, unw_word_t* value, int write, void* argument) {
    const auto* reading = static_cast<const Reading*>(argument);
    if (write) return -UNW_EREADONLYREG;
    // Only these two are known; the others read as 0, so a frame that needs one ends the walk.
    if (reg == UNW_X86_64_RIP) *value = reading->pc;
    else if (reg == UNW_X86_64_RSP) *value = reading->sp;
    else *value = 0;
    return 0;
}

int access_float_register(unw_addr_space_t, unw_regnum_t, unw_fpreg_t*, int, void*) { return -UNW_EBADREG; }
int no_resume(unw_addr_space_t, unw_cursor_t*, void*) { return -UNW_EINVAL; }

Result<Unwinder> load_unwinder() {
    TRY_ASSIGN(const auto library, SharedLibrary::open("libunwind-x86_64.so.8"));
    Unwinder loaded;
    unw_addr_space_t* local = nullptr;
    TRY(library.resolve("_Ux86_64_create_addr_space", loaded.create_addr_space));
    TRY(library.resolve("_Ux86_64_get_accessors", loaded.get_accessors));
    TRY(library.resolve("_Ux86_64_init_remote", loaded.init_remote));
    TRY(library.resolve("_Ux86_64_step", loaded.step));
    TRY(library.resolve("_Ux86_64_get_reg", loaded.get_reg));
    TRY(library.resolve("_Ux86_64_local_addr_space", local));
    // The unwinder's own way of finding a frame's unwind tables in this process, with our
    // memory and registers.
    unw_accessors_t accessors = *loaded.get_accessors(*local);
    accessors.access_mem = access_memory;
    accessors.access_reg = access_register;
    accessors.access_fpreg = access_float_register;
    accessors.resume = no_resume;
    accessors.get_proc_name = nullptr;
    loaded.space = loaded.create_addr_space(&accessors, 0);
    if (!loaded.space) return fail("the unwinder made no address space");
    return loaded;
}

// The unwinder, or null without one: a stack that cannot be read is left out, not reported.
const Unwinder* unwinder() {
    const auto& loaded = load_once<load_unwinder>();
    return loaded ? &*loaded : nullptr;
}

// The whole content of /proc/self/task/TID/syscall: "running", or the system call's number and
// arguments (or -1 outside of one) followed by the stack pointer and the instruction, in hex.
std::string stop_of(pid_t tid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(tid));
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[256];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
}

bool parse_stop(const std::string& stop, std::uintptr_t& sp, std::uintptr_t& pc) {
    std::vector<std::string> fields;
    for (std::size_t at = 0; at < stop.size();) {
        const std::size_t end = stop.find_first_of(" \n", at);
        if (end != at) fields.push_back(stop.substr(at, end == std::string::npos ? std::string::npos : end - at));
        if (end == std::string::npos) break;
        at = end + 1;
    }
    if (fields.size() < 3) return false;
    char* rest = nullptr;
    sp = std::strtoull(fields[fields.size() - 2].c_str(), &rest, 16);
    if (*rest != '\0') return false;
    pc = std::strtoull(fields.back().c_str(), &rest, 16);
    return *rest == '\0' && sp != 0 && pc != 0;
}

int add_image(dl_phdr_info* info, std::size_t, void* data) {
    auto* images = static_cast<std::vector<Range>*>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD || !(header.p_flags & PF_R)) continue;
        // Mapped in whole pages: a word that runs past the segment's end is still readable.
        const std::uintptr_t begin = info->dlpi_addr + header.p_vaddr;
        const std::uintptr_t end = (begin + header.p_memsz + 4095) & ~std::uintptr_t{4095};
        images->push_back({begin, end});
    }
    return 0;
}

}  // namespace

BlockedStack read_blocked_stack(pid_t tid, std::uintptr_t stack_top, StackSample& sample) {
    sample.count = 0;
    const std::string stop = stop_of(tid);
    if (stop.starts_with("running")) return BlockedStack::Running;
    Reading reading;
    if (!parse_stop(stop, reading.sp, reading.pc) || reading.sp >= stack_top) return BlockedStack::Failed;
    const Unwinder* unwind = unwinder();
    if (!unwind) return BlockedStack::Failed;
    reading.stack = {reading.sp, stack_top};
    ::dl_iterate_phdr(add_image, &reading.images);

    unw_cursor_t cursor;
    if (unwind->init_remote(&cursor, unwind->space, &reading) != 0) return BlockedStack::Failed;
    int used = 0;
    do {
        unw_word_t ip = 0;
        if (unwind->get_reg(&cursor, UNW_REG_IP, &ip) != 0 || ip == 0) break;
        sample.frames[static_cast<std::size_t>(used++)] = ip;
    } while (used < StackSample::kMaxFrames && unwind->step(&cursor) > 0);
    // A thread that moved meanwhile may have changed what was read: keep nothing of it.
    if (stop_of(tid) != stop) {
        sample.count = 0;
        return BlockedStack::Failed;
    }
    sample.count = used;
    return used > 0 ? BlockedStack::Read : BlockedStack::Failed;
}

}  // namespace quorla::platform
