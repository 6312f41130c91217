#include "app/select_game_folder.h"

#include <optional>

runtime::Task<Result<std::string>> select_game_folder(std::shared_ptr<AppHandle> app) {
  std::optional<std::string> folder = co_await app->pick_folder("Select Kelvora Game Folder", "/");
  // Cancelled, closed, or the dialog could not be shown: the player sees one notice.
  if (!folder || folder->empty()) co_return fail(kFolderSelectionFailed);
  co_return std::move(*folder);
}
