/*
 * Returns the system error category's message for an error number.
 */
#include "runtime/errno_text.h"

#include <system_error>

std::string errno_text(int error) {
  return std::system_category().message(error);
}
