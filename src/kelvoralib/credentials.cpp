/*
 * Keeps one process-wide Credentials store and gives free functions that forward each set and get
 * to it. set_credentials writes the five fields in turn through the single setters, so a reader
 * between those calls can see some new fields beside old ones.
 */
#include "kelvoralib/credentials.h"

#include <utility>

Credentials& CREDENTIALS() {
  // Never destroyed: threads may still read it while the process exits.
  static auto* credentials = new Credentials();
  return *credentials;
}

void set_credentials(std::string account_name, std::string characters_count, std::string ticket,
                     std::string lang, std::string game_path) {
  set_account_name(std::move(account_name));
  set_characters_count(std::move(characters_count));
  set_ticket(std::move(ticket));
  set_lang(std::move(lang));
  set_game_path(std::move(game_path));
}

void set_account_name(std::string text) {
  CREDENTIALS().set_account_name(std::move(text));
}
void set_characters_count(std::string text) {
  CREDENTIALS().set_characters_count(std::move(text));
}
void set_ticket(std::string text) {
  CREDENTIALS().set_ticket(std::move(text));
}
void set_lang(std::string text) {
  CREDENTIALS().set_lang(std::move(text));
}
void set_game_path(std::string text) {
  CREDENTIALS().set_game_path(std::move(text));
}

std::string get_account_name() {
  return CREDENTIALS().get_account_name();
}
std::string get_characters_count() {
  return CREDENTIALS().get_characters_count();
}
std::string get_ticket() {
  return CREDENTIALS().get_ticket();
}
std::string get_lang() {
  return CREDENTIALS().get_lang();
}
std::string get_game_path() {
  return CREDENTIALS().get_game_path();
}
