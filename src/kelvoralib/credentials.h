#pragma once

#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>

// The five texts of one game session that the running game client asks for. Each field has
// its own lock, so no two fields are ever locked together; texts are stored and returned
// byte for byte, copied in and copied out.
class Credentials {
 public:
  void set_account_name(std::string text) { m_account_name.set(std::move(text)); }
  void set_characters_count(std::string text) { m_characters_count.set(std::move(text)); }
  void set_ticket(std::string text) { m_ticket.set(std::move(text)); }
  void set_lang(std::string text) { m_lang.set(std::move(text)); }
  void set_game_path(std::string text) { m_game_path.set(std::move(text)); }

  std::string get_account_name() const { return m_account_name.get(); }
  std::string get_characters_count() const { return m_characters_count.get(); }
  std::string get_ticket() const { return m_ticket.get(); }
  std::string get_lang() const { return m_lang.get(); }
  std::string get_game_path() const { return m_game_path.get(); }

 private:
  class Cell {
   public:
    void set(std::string text) {
      {
        std::unique_lock lock(m_mutex);
        m_text.swap(text);
      }
      // The old text is released here, after the lock.
    }
    std::string get() const {
      std::shared_lock lock(m_mutex);
      return m_text;
    }

   private:
    mutable std::shared_mutex m_mutex;
    std::string m_text;
  };

  Cell m_account_name;
  Cell m_characters_count;
  Cell m_ticket;
  Cell m_lang;
  Cell m_game_path;
};

// The process-wide store, created empty on first use and kept until the process exits.
Credentials& CREDENTIALS();

// Stores all five texts of a launch, one field after the other in field order. Not atomic
// across fields: the launch calls it before the bridge window that reads them exists.
void set_credentials(std::string account_name, std::string characters_count, std::string ticket,
                     std::string lang, std::string game_path);

void set_account_name(std::string text);
void set_characters_count(std::string text);
void set_ticket(std::string text);
void set_lang(std::string text);
void set_game_path(std::string text);

std::string get_account_name();
std::string get_characters_count();
std::string get_ticket();
std::string get_lang();
std::string get_game_path();
