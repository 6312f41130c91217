#pragma once

#include "runtime/json.h"
#include "update/file_info.h"

// The service's hash file read leniently from a whole document, as a reference that the
// streaming reading of the file check is held to: `files` must be an array (nullptr when
// the document is not an object, lacks `files` or holds something else there), and each
// entry yields its four values with empty texts and 0 for whatever is absent or of another
// type.
const Json* hash_file_entries(const Json& document);
FileInfo read_file_entry_leniently(const Json& entry);
