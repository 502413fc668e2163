#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace brenvik::camsim {

// The boundary parameter of a multipart/form-data Content-Type, empty when there is none.
std::string multipart_boundary(std::string_view content_type);

// Splits a multipart/form-data body fed in pieces of any size, so that a near-1 GiB upload never
// sits in memory. Each part's head is handed over whole, its content in pieces as it comes.
class MultipartParser {
 public:
  struct Part {
    std::string name;       // from name="..." (also name=="...", as the program writes it)
    std::string file_name;  // from filename="..."; empty for a plain field
    bool has_file_name = false;
    std::string head;       // the part's header lines as sent
  };
  std::function<void(const Part&)> on_part;
  std::function<void(std::string_view)> on_content;
  std::function<void()> on_part_end;

  explicit MultipartParser(std::string boundary);
  void feed(std::string_view bytes);
  // Whether the closing delimiter came.
  bool finished() const { return state_ == State::Done; }
  // Text for the log when the body was not what a form should be, empty otherwise.
  const std::string& problem() const { return problem_; }

 private:
  enum class State { Delimiter, AfterDelimiter, Head, Content, Done, Broken };
  void run();
  static Part parse_head(std::string head);

  std::string delimiter_;  // CR LF "--" boundary; the body is read as if a CR LF came first
  std::string pending_;
  State state_ = State::Delimiter;
  std::string problem_;
};

}  // namespace brenvik::camsim
