/*
 * Keeps a process-wide map from channel number to a registered stream pointer and its file name,
 * guarded by a single mutex. Only the pointer is stored, and attach with nullptr removes the
 * entry.
 */
#include "support/channels.h"

#include <map>
#include <mutex>

namespace velor::channels {

namespace {
std::mutex g_mutex;
struct Entry {
  std::ostream* stream = nullptr;
  std::string file_name;
};
// The map is a function-local static, built on first use.
std::map<int, Entry>& table() {
  static std::map<int, Entry> t;
  return t;
}
}  // namespace

void attach(int number, std::ostream* stream, std::string file_name) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (stream)
    table()[number] = Entry{stream, std::move(file_name)};
  else
    table().erase(number);
}

std::ostream* get(int number) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = table().find(number);
  return it == table().end() ? nullptr : it->second.stream;
}

std::string file_name_of(const std::ostream& stream) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // This is a linear search. When one stream is registered under several numbers, std::map order
  // returns the name under the lowest number.
  for (const auto& [number, entry] : table())
    if (entry.stream == &stream) return entry.file_name;
  return {};
}

}  // namespace velor::channels
