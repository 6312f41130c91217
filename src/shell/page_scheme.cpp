/*
 * Serves the embedded page set for the app scheme. serve parses each request URI, accepts only the
 * host localhost, and maps the path through page_path_for_request and find_page_file. It answers
 * through finish with the file's bytes and a type from mime_type_for, or with a plain-text 404.
 * The PageSet copy handed to WebKit is deleted by free_pages, the destroy notify of the
 * registration.
 */
#include "shell/page_scheme.h"

#include <libsoup/soup.h>

#include <memory>

#include "shell/mime_type.h"

namespace shell {

namespace {

void finish(WebKitURISchemeRequest* request, int status, std::string_view content_type,
            const void* data, std::size_t size) {
  // The bytes are part of the program image: the stream reads them in place.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(data, static_cast<gssize>(size), nullptr);
  // The type is set both through WebKit's setter and as an explicit Content-Type header, and the
  // header also carries the length.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  std::string type(content_type);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", type.c_str());
  soup_message_headers_set_content_length(headers, static_cast<goffset>(size));
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& pages = *static_cast<const PageSet*>(data);
  static constexpr std::string_view kNotFound = "not found";
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // G_URI_FLAGS_ENCODED leaves the path percent-encoded here; page_path_for_request decodes it.
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const EmbeddedFile* file = nullptr;
  if (parsed != nullptr) {
    const char* host = g_uri_get_host(parsed);
    if (host != nullptr && std::string_view(host) == "localhost") {
      std::string path = page_path_for_request(g_uri_get_path(parsed));
      if (!path.empty()) file = find_page_file(pages, path);
    }
    g_uri_unref(parsed);
  }
  if (file == nullptr) {
    finish(request, 404, "text/plain; charset=utf-8", kNotFound.data(), kNotFound.size());
    return;
  }
  finish(request, 200, mime_type_for(file->path), file->data, file->size);
}

void free_pages(gpointer data) {
  delete static_cast<PageSet*>(data);
}

}  // namespace

std::string page_path_for_request(std::string_view request_path) {
  std::string encoded(request_path);
  gchar* decoded = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (decoded == nullptr) return {};  // malformed escapes
  std::string path(decoded);
  g_free(decoded);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty() || path.back() == '/') path += "index.html";
  // The page set has no parent folders; a path that climbs is simply not found.
  if (path == ".." || path.starts_with("../") || path.find("/../") != std::string::npos) return {};
  return path;
}

void register_page_scheme(WebKitWebContext* context, PageSet pages) {
  // WebKit owns this copy from here on, and free_pages deletes it when the registration is
  // destroyed.
  webkit_web_context_register_uri_scheme(context, kPageScheme, serve, new PageSet(pages),
                                         free_pages);
}

}  // namespace shell
