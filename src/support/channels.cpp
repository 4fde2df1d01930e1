#include "support/channels.h"

#include <map>
#include <mutex>

namespace velor::channels {

namespace {
std::mutex g_mutex;
std::map<int, std::ostream*>& table() {
  static std::map<int, std::ostream*> t;
  return t;
}
}  // namespace

void attach(int number, std::ostream* stream) {
  std::lock_guard<std::mutex> lock(g_mutex);
  if (stream)
    table()[number] = stream;
  else
    table().erase(number);
}

std::ostream* get(int number) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = table().find(number);
  return it == table().end() ? nullptr : it->second;
}

}  // namespace velor::channels
