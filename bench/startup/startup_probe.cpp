// Measures one start of a windowed program on the current X display: the time from the
// start of the process to its window appearing, to the first frame painted in it and to
// the first frame showing the page, and the peak memory of the process and all its
// descendants (the web engine's processes).
//
//   startup_probe <window title> <seconds to watch> <program> [arguments...]
//
// Prints one line: window_ms=… first_paint_ms=… page_ms=… peak_rss_kib=… peak_pss_kib=…
// (-1: never).
// A frame is painted once its pixels are no longer all alike: an unpainted window is one
// colour (black, or the toolkit's background), and the launcher's frame has rounded
// corners over a transparent window, so its first painted frame is never uniform.
// A frame shows the page once it holds more colours than a plain fill with smoothed
// corners can (the pages' pictures, gradients and text give hundreds).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

std::string window_name(Display* display, Window window) {
  Atom name_atom = XInternAtom(display, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long count;
  unsigned long after;
  unsigned char* data = nullptr;
  std::string name;
  if (XGetWindowProperty(display, window, name_atom, 0, 1024, False, utf8, &type, &format, &count,
                         &after, &data) == Success &&
      data != nullptr) {
    name.assign(reinterpret_cast<char*>(data), count);
    XFree(data);
  }
  return name;
}

// The viewable top-level window titled `title`, or 0.
Window find_window(Display* display, const std::string& title) {
  Window root_return;
  Window parent;
  Window* children = nullptr;
  unsigned int count = 0;
  Window found = 0;
  if (!XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &count))
    return 0;
  for (unsigned int i = 0; i < count && found == 0; ++i) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, children[i], &attributes) ||
        attributes.map_state != IsViewable)
      continue;
    if (window_name(display, children[i]) == title) found = children[i];
  }
  if (children != nullptr) XFree(children);
  return found;
}

constexpr std::size_t kPageColours = 64;

// Reads a window's pixels through shared memory where the display server offers it: a
// frame then costs the server one copy instead of megabytes through its socket, so that
// watching closely (every few milliseconds) slows down the program watched far less.
class FrameGrabber {
 public:
  FrameGrabber(Display* display, Window window) : m_display(display), m_window(window) {}
  ~FrameGrabber() { release(); }
  FrameGrabber(const FrameGrabber&) = delete;
  FrameGrabber& operator=(const FrameGrabber&) = delete;

  // The window's current frame (owned by the grabber until the next call), or null.
  XImage* grab() {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, m_window, &attributes)) return nullptr;
    if (m_image == nullptr || m_image->width != attributes.width ||
        m_image->height != attributes.height) {
      release();
      if (XShmQueryExtension(m_display)) attach(attributes);
    }
    if (m_shared) {
      return XShmGetImage(m_display, m_window, m_image, 0, 0, AllPlanes) ? m_image : nullptr;
    }
    if (m_image != nullptr) XDestroyImage(m_image);
    m_image = XGetImage(m_display, m_window, 0, 0, attributes.width, attributes.height, AllPlanes,
                        ZPixmap);
    return m_image;
  }

 private:
  void attach(const XWindowAttributes& attributes) {
    m_image = XShmCreateImage(m_display, attributes.visual, attributes.depth, ZPixmap, nullptr,
                              &m_segment, attributes.width, attributes.height);
    if (m_image == nullptr) return;
    m_segment.shmid =
        shmget(IPC_PRIVATE, m_image->bytes_per_line * m_image->height, IPC_CREAT | 0600);
    if (m_segment.shmid >= 0) {
      m_segment.shmaddr = m_image->data = static_cast<char*>(shmat(m_segment.shmid, nullptr, 0));
      m_segment.readOnly = False;
      m_shared = m_segment.shmaddr != reinterpret_cast<char*>(-1) &&
                 XShmAttach(m_display, &m_segment) && XSync(m_display, False);
      shmctl(m_segment.shmid, IPC_RMID, nullptr);  // freed once both sides detach
    }
    if (!m_shared) {
      if (m_segment.shmid >= 0 && m_segment.shmaddr != reinterpret_cast<char*>(-1))
        shmdt(m_segment.shmaddr);
      m_image->data = nullptr;
      XDestroyImage(m_image);
      m_image = nullptr;
    }
  }

  void release() {
    if (m_image == nullptr) return;
    if (m_shared) {
      XShmDetach(m_display, &m_segment);
      XSync(m_display, False);
      shmdt(m_segment.shmaddr);
      m_image->data = nullptr;
      m_shared = false;
    }
    XDestroyImage(m_image);
    m_image = nullptr;
  }

  Display* m_display;
  Window m_window;
  XImage* m_image = nullptr;
  XShmSegmentInfo m_segment{};
  bool m_shared = false;
};

// How many colours a frame of the window shows, counted up to kPageColours (0: no frame).
std::size_t colours_shown(FrameGrabber& grabber) {
  XImage* image = grabber.grab();
  if (image == nullptr) return 0;
  std::set<unsigned long> colours;
  for (int y = 0; y < image->height && colours.size() < kPageColours; y += 3) {
    for (int x = 0; x < image->width && colours.size() < kPageColours; x += 3) {
      colours.insert(XGetPixel(image, x, y) & 0xFFFFFF);
    }
  }
  return colours.size();
}

std::set<pid_t> process_tree(pid_t root) {
  std::map<pid_t, pid_t> parents;
  if (DIR* proc = opendir("/proc")) {
    while (dirent* entry = readdir(proc)) {
      pid_t pid = atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
      std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
      auto close = text.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(text.substr(close + 2));
      char state;
      pid_t parent;
      rest >> state >> parent;
      parents[pid] = parent;
    }
    closedir(proc);
  }
  std::set<pid_t> tree{root};
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [pid, parent] : parents) {
      if (tree.count(parent) != 0 && tree.insert(pid).second) grew = true;
    }
  }
  return tree;
}

// Resident and proportional set sizes in KiB of one process.
std::pair<long, long> memory_of(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  long rss = 0;
  long pss = 0;
  while (std::getline(rollup, line)) {
    std::istringstream fields(line);
    std::string key;
    long value = 0;
    fields >> key >> value;
    if (key == "Rss:") rss = value;
    if (key == "Pss:") pss = value;
  }
  return {rss, pss};
}

// Windows come and go while they are looked at; a request about one that is gone is no fault.
int ignore_x_error(Display*, XErrorEvent*) {
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s <window title> <seconds> <program> [arguments...]\n", argv[0]);
    return 2;
  }
  std::string title = argv[1];
  double seconds = std::stod(argv[2]);
  XSetErrorHandler(ignore_x_error);
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }

  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    execvp(argv[3], argv + 3);
    _exit(127);
  }
  auto ms_since_start = [&] {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };

  Window window = 0;
  std::unique_ptr<FrameGrabber> grabber;
  double window_ms = -1;
  double paint_ms = -1;
  double page_ms = -1;
  long peak_rss = 0;
  long peak_pss = 0;
  auto next_memory_sample = Clock::now();
  while (ms_since_start() < seconds * 1000) {
    if (window == 0 && (window = find_window(display, title)) != 0) {
      window_ms = ms_since_start();
      grabber = std::make_unique<FrameGrabber>(display, window);
    }
    if (window != 0 && page_ms < 0) {
      std::size_t colours = colours_shown(*grabber);
      if (paint_ms < 0 && colours > 1) paint_ms = ms_since_start();
      if (colours >= kPageColours) page_ms = ms_since_start();
    }
    if (Clock::now() >= next_memory_sample) {
      long rss = 0;
      long pss = 0;
      for (pid_t pid : process_tree(child)) {
        auto [process_rss, process_pss] = memory_of(pid);
        rss += process_rss;
        pss += process_pss;
      }
      peak_rss = std::max(peak_rss, rss);
      peak_pss = std::max(peak_pss, pss);
      next_memory_sample = Clock::now() + std::chrono::milliseconds(100);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(page_ms < 0 ? 2 : 20));
  }

  grabber.reset();
  for (pid_t pid : process_tree(child)) kill(pid, SIGKILL);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  std::printf("window_ms=%.0f first_paint_ms=%.0f page_ms=%.0f peak_rss_kib=%ld peak_pss_kib=%ld\n",
              window_ms, paint_ms, page_ms, peak_rss, peak_pss);
  return page_ms < 0 ? 1 : 0;
}
