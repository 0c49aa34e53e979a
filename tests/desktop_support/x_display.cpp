/*
 * Starts a private Xvfb server and drives it over one Xlib connection kept in m_display.
 * XDisplay::start hands out an object only once that connection is open, which the searches, input
 * and screenshots rely on. Windows are found by walking the tree for a title; input is faked
 * through XTest and only flushed, so a caller has to wait for programs to react. Screenshots are
 * clipped to the screen, read through shared memory or else XGetImage, and turned into the RGB
 * triples that Image counts and saves.
 */
#include "desktop_support/x_display.h"

#include <algorithm>
#include <fcntl.h>
#include <unistd.h>

#include <X11/Xlib.h>
#include <X11/XKBlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/XTest.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <zlib.h>
// Xlib defines Status as a macro; ours is a type.
#undef Status

#include <cerrno>
#include <cstring>
#include <fstream>
#include <thread>

namespace quorla::testing {

namespace {

Display* display_of(void* handle) { return static_cast<Display*>(handle); }

// Windows come and go while the tests look at them; Xlib's default handler would end the test
// process on the first vanished window.
int ignore_x_error(Display*, XErrorEvent*) { return 0; }

// The first window under `parent` (inclusive) whose WM_NAME is `title`.
Window find_titled(Display* display, Window parent, const std::string& title) {
    char* name = nullptr;
    // Xlib allocates the name, so it is freed before either outcome, match or not.
    if (XFetchName(display, parent, &name) && name) {
        bool match = title == name;
        XFree(name);
        if (match) return parent;
    }
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    // A window that vanished during the walk fails here and counts as no match.
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    Window found = 0;
    // Depth first, ending at the first match; XQueryTree lists siblings from the bottom of the
    // stack up, so the lowest one wins.
    for (unsigned i = 0; i < count && !found; ++i) found = find_titled(display, children[i], title);
    if (children) XFree(children);
    return found;
}

// Big-endian, as PNG wants its integers: 1600 (0x640) becomes the bytes 00 00 06 40.
void put_u32(std::string& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers type and data. `type` must have four
// characters. An empty IEND is thus 12 bytes: length 0, type, checksum.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

}  // namespace

// A negative w or h reaches to the image's edge, and the loops clip the rest: x0 = -5 with w = 10
// looks at columns 0 to 4.
long Image::count(std::uint8_t r, std::uint8_t g, std::uint8_t b, int x0, int y0, int w, int h) const {
    if (w < 0) w = width - x0;
    if (h < 0) h = height - y0;
    long matches = 0;
    for (int y = std::max(0, y0); y < std::min(height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(width, x0 + w); ++x) {
            // Rows follow each other without padding: in an image 1600 wide, x = 2, y = 1 starts
            // at byte (1600 + 2) * 3 = 4806.
            const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            if (p[0] == r && p[1] == g && p[2] == b) ++matches;
        }
    return matches;
}

Status Image::save_png(const std::filesystem::path& path) const {
    std::string raw;
    // One filter byte goes before each row, so 1600x1000 takes 1000 * 4801 bytes.
    raw.reserve(static_cast<std::size_t>(height) * (width * 3 + 1));
    for (int y = 0; y < height; ++y) {
        raw.push_back('\0');  // no filter
        raw.append(reinterpret_cast<const char*>(&rgb[static_cast<std::size_t>(y) * width * 3]),
                   static_cast<std::size_t>(width) * 3);
    }
    // packed_size goes in as the buffer's capacity and comes back from compress2 as the bytes
    // used, hence the resize afterwards.
    uLongf packed_size = compressBound(raw.size());
    std::string packed(packed_size, '\0');
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &packed_size, reinterpret_cast<const Bytef*>(raw.data()),
                  raw.size(), 6) != Z_OK)
        return fail("compression failed");
    packed.resize(packed_size);
    std::string header;
    put_u32(header, static_cast<std::uint32_t>(width));
    put_u32(header, static_cast<std::uint32_t>(height));
    // The explicit length keeps the zero bytes, at which a plain literal would end.
    header += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB
    std::string png = "\x89PNG\r\n\x1a\n";
    put_chunk(png, "IHDR", header);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", "");
    std::ofstream file(path, std::ios::binary);
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
    // A failed open leaves the stream in error and the write does nothing, so this test reports a
    // bad path too.
    if (!file) return fail("cannot write " + path.string());
    return {};
}

Result<std::unique_ptr<XDisplay>> XDisplay::start(int width, int height) {
    int ready[2];
    if (pipe(ready) != 0) return fail(std::strerror(errno));
    // Xvfb writes the display number it chose to the inherited descriptor.
    auto server = ChildProcess::start({"/usr/bin/Xvfb", "-displayfd", std::to_string(ready[1]), "-screen", "0",
                                       std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp",
                                       "-noreset"});
    // The test's own copy of the write end must go: while it is open, the read loop below would
    // get no end of file if Xvfb exited without writing a number, and would block for good.
    close(ready[1]);
    if (!server) {
        close(ready[0]);
        return fail(server.error());
    }
    std::string number;
    char c = 0;
    while (read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(ready[0]);
    // End of file before any digit means that Xvfb gave up; its error output says why.
    if (number.empty()) return fail("Xvfb did not start: " + (*server)->err());

    auto display = std::unique_ptr<XDisplay>(new XDisplay());
    // The server is handed over before the connection is tried, so when that fails, destroying
    // `display` also ends Xvfb.
    display->m_server = std::move(*server);
    display->m_name = ":" + number;
    // The handler is process-wide: it also covers other Xlib connections of the test, whose failed
    // requests then show only in return values.
    XSetErrorHandler(ignore_x_error);
    display->m_display = XOpenDisplay(display->m_name.c_str());
    if (!display->m_display) return fail("cannot open " + display->m_name);
    return display;
}

XDisplay::~XDisplay() {
    // The connection closes while the server still runs, since m_server is destroyed after this
    // body. With the server gone first, Xlib would meet a broken connection, and its default
    // answer is to exit the process.
    if (m_display) XCloseDisplay(display_of(m_display));
}

std::optional<WindowInfo> XDisplay::find_window(const std::string& title) const {
    Display* display = display_of(m_display);
    XSync(display, False);
    Window root = DefaultRootWindow(display);
    Window found = find_titled(display, root, title);
    if (!found) return std::nullopt;
    XWindowAttributes attributes{};
    // The window may have vanished since the search; that reads as not found.
    if (!XGetWindowAttributes(display, found, &attributes)) return std::nullopt;
    WindowInfo info;
    info.id = found;
    info.width = attributes.width;
    info.height = attributes.height;
    info.viewable = attributes.map_state == IsViewable;
    Window child = 0;
    // The attributes give a position relative to the parent, so the window's own (0, 0) is
    // translated to the root for one on the screen.
    XTranslateCoordinates(display, found, root, 0, 0, &info.x, &info.y, &child);
    XSizeHints hints{};
    long supplied = 0;
    // Without the PMinSize flag the minimum fields carry no meaning, and info keeps its zeros.
    if (XGetWMNormalHints(display, found, &hints, &supplied) && (hints.flags & PMinSize)) {
        info.min_width = hints.min_width;
        info.min_height = hints.min_height;
    }
    return info;
}

std::optional<WindowInfo> XDisplay::wait_for_window(const std::string& title, std::chrono::milliseconds timeout) const {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Looking comes before the deadline check, so a zero timeout still looks once, and a
        // window that appears during the last sleep is found.
        if (auto info = find_window(title); info && info->viewable) return info;
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void XDisplay::request_close(unsigned long window) const {
    Display* display = display_of(m_display);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the message to the client that created the
    // window, whatever events it selected. That program decides whether to close, so the window
    // may outlive this call.
    XSendEvent(display, window, False, NoEventMask, &event);
    XFlush(display);
}

void XDisplay::focus(unsigned long window) const {
    Display* display = display_of(m_display);
    // The server refuses a window that is not viewable, and the error handler swallows that: wait
    // for the window first, or the focus stays where it was.
    XSetInputFocus(display, window ? window : None, RevertToPointerRoot, CurrentTime);
    XFlush(display);
}

int XDisplay::count_windows(const std::string& title) const {
    Display* display = display_of(m_display);
    XSync(display, False);
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count)) return 0;
    int found = 0;
    for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes attributes{};
        if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable) continue;
        // Each child of the root adds at most one, however many windows inside it have the title;
        // searching below it also finds a titled window within a frame.
        if (find_titled(display, children[i], title)) ++found;
    }
    if (children) XFree(children);
    return found;
}

void XDisplay::move_pointer(int x, int y) const {
    Display* display = display_of(m_display);
    // Screen -1 stands for the screen the pointer is on.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XFlush(display);
}

void XDisplay::click(int x, int y, unsigned button) const {
    Display* display = display_of(m_display);
    // The motion goes first because button events carry no position: they land where the pointer
    // is.
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XFlush(display);
}

// Splits at "+" and resolves all names before pressing anything. "Control_L+q" has its plus at 9,
// giving "Control_L", then "q" from 10. Shift is not added: "A" presses the same key as "a" unless
// Shift is named.
void XDisplay::press_key(const std::string& keysym) const {
    Display* display = display_of(m_display);
    std::vector<KeyCode> keys;
    for (std::size_t start = 0;;) {
        const std::size_t plus = keysym.find('+', start + 1);  // "plus" alone is a key of its own
        const std::string name = keysym.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        KeyCode code = XKeysymToKeycode(display, XStringToKeysym(name.c_str()));
        // A symbol without a key ends the call here, before any key is down, so none stays held.
        if (code == 0) return;
        keys.push_back(code);
        if (plus == std::string::npos) break;
        start = plus + 1;
    }
    for (KeyCode code : keys) XTestFakeKeyEvent(display, code, True, CurrentTime);
    // Released in reverse, so the modifiers stay down around the last key: Control_L down, q down,
    // q up, Control_L up.
    for (auto code = keys.rbegin(); code != keys.rend(); ++code) XTestFakeKeyEvent(display, *code, False, CurrentTime);
    XFlush(display);
}

namespace {

// The keysym name of a character typed in a web address or a token.
std::string keysym_name(char c) {
    // Letters and digits are their own keysym names, but punctuation goes by a word, so another
    // such character needs its own case.
    switch (c) {
        case ' ': return "space";
        case ':': return "colon";
        case '/': return "slash";
        case '.': return "period";
        case '_': return "underscore";
        case '-': return "minus";
        default: return std::string(1, c);
    }
}

}  // namespace

void XDisplay::type_text(const std::string& text) const {
    Display* display = display_of(m_display);
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    for (char c : text) {
        const KeySym symbol = XStringToKeysym(keysym_name(c).c_str());
        const KeyCode code = XKeysymToKeycode(display, symbol);
        // A character that no key produces is left out, and the rest is still typed.
        if (code == 0) continue;
        // A character on the key's second level (capitals, ":" or "_") is typed with Shift held.
        const bool shifted = XkbKeycodeToKeysym(display, code, 0, 0) != symbol;
        // Shift goes down and up again for each character that needs it, so none leaks into the
        // next: "A" is typed as Shift down, key down, key up, Shift up.
        if (shifted) XTestFakeKeyEvent(display, shift, True, CurrentTime);
        XTestFakeKeyEvent(display, code, True, CurrentTime);
        XTestFakeKeyEvent(display, code, False, CurrentTime);
        if (shifted) XTestFakeKeyEvent(display, shift, False, CurrentTime);
        // Sent before the pause; otherwise the events would sit in Xlib's buffer meanwhile. The
        // pause makes 20 characters take at least 300 ms.
        XFlush(display);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
    }
}

Result<Image> XDisplay::screenshot() const {
    Display* display = display_of(m_display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, DefaultRootWindow(display), &attributes);
    return screenshot(0, 0, attributes.width, attributes.height);
}

namespace {

// The image's pixels as RGB triples.
Image to_rgb(XImage* image, int width, int height) {
    Image shot;
    shot.width = width;
    shot.height = height;
    shot.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    // The direct read needs four-byte pixels, low byte first, with red, green and blue at these
    // places; any other layout takes the slow path. Rows are stepped by bytes_per_line, as they
    // may be padded.
    const bool packed = image->bits_per_pixel == 32 && image->red_mask == 0xFF0000 && image->green_mask == 0xFF00 &&
                        image->blue_mask == 0xFF && image->byte_order == LSBFirst;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The usual layout is read directly; XGetPixel is slow for a whole screen.
            unsigned long pixel = packed ? reinterpret_cast<const std::uint32_t*>(
                                               image->data + static_cast<std::size_t>(y) * image->bytes_per_line)[x]
                                         : XGetPixel(image, x, y);
            std::uint8_t* p = &shot.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            // The masks drop the unused top byte: 0x00336699 gives 0x33, 0x66, 0x99.
            p[0] = static_cast<std::uint8_t>((pixel & image->red_mask) >> 16);
            p[1] = static_cast<std::uint8_t>((pixel & image->green_mask) >> 8);
            p[2] = static_cast<std::uint8_t>(pixel & image->blue_mask);
        }
    return shot;
}

// The rectangle through a shared memory segment: the server writes the pixels straight into it
// instead of sending megabytes over its socket, which would take a good part of a core from the
// programs on the display while a bench looks again and again. None when the server cannot.
std::optional<Image> shared_screenshot(Display* display, int x, int y, int width, int height) {
    if (!XShmQueryExtension(display)) return std::nullopt;
    const int screen = DefaultScreen(display);
    XShmSegmentInfo segment{};
    // Created without data: its bytes_per_line is needed to size the segment, which is filled in
    // afterwards.
    XImage* image =
        XShmCreateImage(display, DefaultVisual(display, screen), static_cast<unsigned>(DefaultDepth(display, screen)),
                        ZPixmap, nullptr, &segment, static_cast<unsigned>(width), static_cast<unsigned>(height));
    if (!image) return std::nullopt;
    std::optional<Image> shot;
    segment.shmid =
        shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * image->height, IPC_CREAT | 0600);
    if (segment.shmid >= 0) {
        void* memory = shmat(segment.shmid, nullptr, 0);
        // shmat reports failure as -1, not as null.
        if (memory != reinterpret_cast<void*>(-1)) {
            // Both must point at the start of the mapping: Xlib tells the server where to write by
            // the distance between them.
            segment.shmaddr = image->data = static_cast<char*>(memory);
            segment.readOnly = False;
            if (XShmAttach(display, &segment)) {
                // Waits until the server has handled the attach. If it refused, the error is
                // swallowed, XShmGetImage then fails, and the result stays empty.
                XSync(display, False);
                if (XShmGetImage(display, DefaultRootWindow(display), image, x, y, AllPlanes))
                    shot = to_rgb(image, width, height);
                XShmDetach(display, &segment);
                // The server has let go of the segment before it is unmapped and removed.
                XSync(display, False);
            }
            shmdt(memory);
        }
        // A System V segment outlives its process unless removed, so this runs after every
        // successful shmget, even when mapping or attaching failed.
        shmctl(segment.shmid, IPC_RMID, nullptr);
    }
    image->data = nullptr;  // the segment's, gone already
    XDestroyImage(image);
    return shot;
}

}  // namespace

Result<Image> XDisplay::screenshot(int x_origin, int y_origin, int width, int height) const {
    Display* display = display_of(m_display);
    Window root = DefaultRootWindow(display);
    // Only what lies on the screen: X refuses a rectangle that reaches past it.
    XWindowAttributes screen{};
    XGetWindowAttributes(display, root, &screen);
    // The result may be smaller than asked: on a screen 1600 wide, x_origin 1500 with width 200
    // leaves 100. An origin past the edge makes the size negative and fails below; a negative
    // origin is refused, not clipped.
    width = std::min(width, screen.width - x_origin);
    height = std::min(height, screen.height - y_origin);
    if (x_origin < 0 || y_origin < 0 || width <= 0 || height <= 0) return fail("the rectangle is off the screen");
    // An empty result, for whatever reason, falls through to XGetImage, which brings the pixels
    // over the connection.
    if (auto shot = shared_screenshot(display, x_origin, y_origin, width, height)) return std::move(*shot);
    XImage* image = XGetImage(display, root, x_origin, y_origin, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (!image) return fail("XGetImage failed");
    Image shot = to_rgb(image, width, height);
    // to_rgb has copied the pixels, so the X image can go.
    XDestroyImage(image);
    return shot;
}

}  // namespace quorla::testing
