// Measures one start of a windowed program on the current X display: the time from the
// start of the process to its window appearing and to the first frame with content in it,
// and the peak memory of the process and all its descendants (the web engine's processes).
//
//   startup_probe <window title> <seconds to watch> <program> [arguments...]
//
// Prints one line: window_ms=… first_paint_ms=… peak_rss_kib=… peak_pss_kib=… (-1: never).
// A frame has content once its pixels are no longer all alike: an unpainted window is one
// colour (black, or the toolkit's background), and the launcher's page has rounded corners
// over a transparent body, so its first painted frame is never uniform.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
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

bool has_content(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  XImage* image =
      XGetImage(display, window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (image == nullptr) return false;
  unsigned long first = XGetPixel(image, 0, 0) & 0xFFFFFF;
  bool varied = false;
  for (int y = 0; y < attributes.height && !varied; y += 3) {
    for (int x = 0; x < attributes.width && !varied; x += 3) {
      varied = (XGetPixel(image, x, y) & 0xFFFFFF) != first;
    }
  }
  XDestroyImage(image);
  return varied;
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
  double window_ms = -1;
  double paint_ms = -1;
  long peak_rss = 0;
  long peak_pss = 0;
  auto next_memory_sample = Clock::now();
  while (ms_since_start() < seconds * 1000) {
    if (window == 0 && (window = find_window(display, title)) != 0) window_ms = ms_since_start();
    if (window != 0 && paint_ms < 0 && has_content(display, window)) paint_ms = ms_since_start();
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
    std::this_thread::sleep_for(std::chrono::milliseconds(paint_ms < 0 ? 2 : 20));
  }

  for (pid_t pid : process_tree(child)) kill(pid, SIGKILL);
  waitpid(child, nullptr, 0);
  XCloseDisplay(display);
  std::printf("window_ms=%.0f first_paint_ms=%.0f peak_rss_kib=%ld peak_pss_kib=%ld\n", window_ms,
              paint_ms, peak_rss, peak_pss);
  return paint_ms < 0 ? 1 : 0;
}
