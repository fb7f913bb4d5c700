// Starts a program under the X server of $DISPLAY and reports, in milliseconds from just before
// the start, when a user would see each step of its window:
//   mapped   its top-level window titled TITLE is on the screen (viewable)
//   painted  the window shows its own pixels: at least half of its middle row is not the black
//            of the empty screen that an unpainted window shows through
//   ready    (with --ready X,Y,W,H, window coordinates) the area shows dark text on a light
//            ground, e.g. the connection page's service list once the catalogue has filled it
// Output, one line each, flushed: "pid N", "mapped MS", "painted MS", ["ready MS"], then "up".
// After "up" it waits for the program to end (the caller measures and ends it by its pid) and
// exits with the program's status. A step that does not come within --limit seconds prints
// "missed STEP"; a program that ends early prints "ended".
//
//   startup_watch [--ready X,Y,W,H] [--limit SECONDS] TITLE -- PROGRAM [ARGS...]
//
// The window is found by events (no polling); the pixels are looked at every 2 ms, a small
// GetImage each time, so the watcher takes little from the program it measures.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Area {
  int x = 0, y = 0, w = 0, h = 0;
};

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T>
Reply<T> Own(T* p) {
  return Reply<T>(p, &std::free);
}

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  auto reply = Own(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
  return reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
}

class Watcher {
 public:
  Watcher(xcb_connection_t* c, std::string title) : m_c(c), m_title(std::move(title)) {
    m_screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    m_netWmName = Atom(c, "_NET_WM_NAME");
    m_utf8 = Atom(c, "UTF8_STRING");
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, m_screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);
  }

  // Handles the events that have arrived; true once the window is mapped (m_window).
  bool PollMapped() {
    while (xcb_generic_event_t* raw = xcb_poll_for_event(m_c)) {
      std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(raw, &std::free);
      switch (raw->response_type & 0x7f) {
        case XCB_CREATE_NOTIFY: {
          // A title may be set after the window is mapped: its changes are watched too.
          const auto* e = reinterpret_cast<xcb_create_notify_event_t*>(raw);
          const uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
          xcb_change_window_attributes(m_c, e->window, XCB_CW_EVENT_MASK, &mask);
          xcb_flush(m_c);
          break;
        }
        case XCB_MAP_NOTIFY: {
          const auto* e = reinterpret_cast<xcb_map_notify_event_t*>(raw);
          m_mapped.insert(e->window);
          if (HasTitle(e->window)) m_window = e->window;
          break;
        }
        case XCB_UNMAP_NOTIFY:
          m_mapped.erase(reinterpret_cast<xcb_unmap_notify_event_t*>(raw)->window);
          break;
        case XCB_PROPERTY_NOTIFY: {
          const auto* e = reinterpret_cast<xcb_property_notify_event_t*>(raw);
          if ((e->atom == m_netWmName || e->atom == XCB_ATOM_WM_NAME) && m_mapped.count(e->window) &&
              HasTitle(e->window))
            m_window = e->window;
          break;
        }
        default:
          break;
      }
    }
    return m_window != XCB_WINDOW_NONE;
  }

  bool Painted() {
    auto geometry = Own(xcb_get_geometry_reply(m_c, xcb_get_geometry(m_c, m_window), nullptr));
    if (!geometry) return false;
    const auto pixels = Pixels({0, geometry->height / 2, geometry->width, 1});
    if (!pixels) return false;
    int lit = 0;
    for (const uint32_t p : *pixels) lit += Luma(p) > 16 ? 1 : 0;
    return lit * 2 >= static_cast<int>(pixels->size());
  }

  bool Ready(const Area& area) {
    const auto pixels = Pixels(area);
    if (!pixels) return false;
    int light = 0, dark = 0;
    for (const uint32_t p : *pixels) {
      const int l = Luma(p);
      light += l > 200 ? 1 : 0;
      dark += l < 90 ? 1 : 0;
    }
    return light * 2 >= static_cast<int>(pixels->size()) && dark >= 10;
  }

 private:
  static int Luma(uint32_t p) {
    const int r = (p >> 16) & 0xff, g = (p >> 8) & 0xff, b = p & 0xff;
    return (r * 299 + g * 587 + b * 114) / 1000;
  }

  std::string Property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    auto reply = Own(xcb_get_property_reply(
        m_c, xcb_get_property(m_c, 0, w, name, type, 0, 1024), nullptr));
    if (!reply || reply->format != 8) return {};
    return std::string(static_cast<const char*>(xcb_get_property_value(reply.get())),
                       static_cast<size_t>(xcb_get_property_value_length(reply.get())));
  }

  bool HasTitle(xcb_window_t w) {
    return Property(w, m_netWmName, m_utf8) == m_title ||
           Property(w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY) == m_title;
  }

  // The area's pixels as 0xRRGGBB; only the 24-bit, 32 bits per pixel layout of Xvfb is read.
  std::optional<std::vector<uint32_t>> Pixels(const Area& a) {
    auto image = Own(xcb_get_image_reply(
        m_c,
        xcb_get_image(m_c, XCB_IMAGE_FORMAT_Z_PIXMAP, m_window, static_cast<int16_t>(a.x),
                      static_cast<int16_t>(a.y), static_cast<uint16_t>(a.w),
                      static_cast<uint16_t>(a.h), ~0u),
        nullptr));
    if (!image || image->depth != 24) return std::nullopt;
    const int length = xcb_get_image_data_length(image.get());
    if (length < a.w * a.h * 4) return std::nullopt;
    const uint8_t* data = xcb_get_image_data(image.get());
    std::vector<uint32_t> pixels(static_cast<size_t>(a.w) * static_cast<size_t>(a.h));
    const int stride = length / a.h;
    for (int y = 0; y < a.h; ++y)
      for (int x = 0; x < a.w; ++x) {
        const uint8_t* p = data + y * stride + x * 4;  // B, G, R, pad
        pixels[static_cast<size_t>(y * a.w + x)] =
            static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[1]) << 8 | p[0];
      }
    return pixels;
  }

  xcb_connection_t* m_c;
  std::string m_title;
  xcb_screen_t* m_screen = nullptr;
  xcb_atom_t m_netWmName = XCB_ATOM_NONE;
  xcb_atom_t m_utf8 = XCB_ATOM_NONE;
  std::set<xcb_window_t> m_mapped;

 public:
  xcb_window_t m_window = XCB_WINDOW_NONE;
};

void Say(const char* name, long long value) {
  std::printf("%s %lld\n", name, value);
  std::fflush(stdout);
}

int Usage() {
  std::fprintf(stderr,
               "usage: startup_watch [--ready X,Y,W,H] [--limit SECONDS] TITLE -- PROGRAM [ARGS...]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<Area> ready;
  int limitSeconds = 20;
  int i = 1;
  for (; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
    if (std::strcmp(argv[i], "--ready") == 0 && i + 1 < argc) {
      Area a;
      if (std::sscanf(argv[++i], "%d,%d,%d,%d", &a.x, &a.y, &a.w, &a.h) != 4 || a.w <= 0 || a.h <= 0)
        return Usage();
      ready = a;
    } else if (std::strcmp(argv[i], "--limit") == 0 && i + 1 < argc) {
      limitSeconds = std::atoi(argv[++i]);
    } else if (argv[i][0] == '-' || i + 2 > argc) {
      return Usage();
    } else {
      break;
    }
  }
  if (i + 2 >= argc || std::strcmp(argv[i + 1], "--") != 0) return Usage();
  const std::string title = argv[i];
  char** program = argv + i + 2;

  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    std::fprintf(stderr, "startup_watch: no X server\n");
    return 2;
  }
  Watcher watcher(c, title);

  const Clock::time_point t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, program[0], nullptr, nullptr, program, environ) != 0) {
    std::perror("startup_watch: start");
    return 2;
  }
  Say("pid", pid);
  const auto ms = [t0] {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count());
  };
  const auto alive = [pid] { return waitpid(pid, nullptr, WNOHANG) == 0; };
  const Clock::time_point deadline = t0 + std::chrono::seconds(limitSeconds);

  // Each step: checked, then a 2 ms pause, until it holds, the program ends or time runs out.
  const auto until = [&](const char* name, auto&& holds) {
    while (!holds()) {
      if (!alive()) {
        std::printf("ended\n");
        std::fflush(stdout);
        std::exit(1);
      }
      if (Clock::now() > deadline) {
        std::printf("missed %s\n", name);
        std::fflush(stdout);
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    Say(name, ms());
    return true;
  };
  if (until("mapped", [&] { return watcher.PollMapped(); })) {
    until("painted", [&] { return watcher.Painted(); });
    if (ready) until("ready", [&] { return watcher.Ready(*ready); });
  }
  std::printf("up\n");
  std::fflush(stdout);
  xcb_disconnect(c);

  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
