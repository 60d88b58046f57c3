// File extension to content type, from the server's mime.types: lines such as
//   type=text/html   exts=htm,html
// (tokens separated by blanks, '=' and ','; other lines are ignored).
#ifndef NSHOST_CONTENT_TYPES_H
#define NSHOST_CONTENT_TYPES_H

#include <string>
#include <string_view>
#include <unordered_map>

namespace nshost {

class ContentTypes {
 public:
  static ContentTypes Parse(std::string_view text);

  // The type of a file name's extension (letter case ignored); the first
  // definition of an extension wins. fallback when none.
  std::string_view TypeOf(std::string_view file_name,
                          std::string_view fallback = "application/octet-stream") const;
  std::size_t size() const { return types_.size(); }

 private:
  std::unordered_map<std::string, std::string> types_;
};

}  // namespace nshost

#endif  // NSHOST_CONTENT_TYPES_H
