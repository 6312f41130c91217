/*
 * Each posted work item is moved to the heap and owned by a one-shot idle source on the default
 * main context. GLib runs it once through run_work, then destroys the source, and free_work
 * deletes the item.
 */
#include "shell/main_thread.h"

#include <glib.h>

#include <cstdio>
#include <exception>

namespace shell {

namespace {

using Work = runtime::UniqueFunction<void()>;

gboolean run_work(gpointer data) {
  try {
    (*static_cast<Work*>(data))();
  } catch (const std::exception& e) {
    // Nothing above this frame could handle it: GLib is C.
    std::fprintf(stderr, "main-thread work failed: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "main-thread work failed\n");
  }
  return G_SOURCE_REMOVE;
}

void free_work(gpointer data) {
  delete static_cast<Work*>(data);
}

}  // namespace

void post_to_main_thread(runtime::UniqueFunction<void()> work) {
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_work, new Work(std::move(work)), free_work);
  g_source_attach(source, nullptr);
  // The attached context keeps its own reference, so dropping ours leaves the source queued until
  // it runs.
  g_source_unref(source);
}

}  // namespace shell
