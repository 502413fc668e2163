/*
 * Builds the configuration export: the settings as key=value lines, wrapped in a one-file ustar
 * archive and gzipped. gunzip gives the way back, and base64_decoded reads login text. The tar
 * header has a fixed mode, zero owners and zero time, and the gzip header has no name and time 0,
 * which is why equal settings give equal bytes.
 */
#include "camsim/config_archive.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace brenvik::camsim {

std::string settings_text(const Camera& camera) {
  std::string text;
  const std::pair<const char*, std::string> lines[] = {
      {"mac", camera.mac.text()},     {"ip", address_text(camera.ip)}, {"mask", camera.mask},
      {"gateway", camera.gateway},    {"dns1", camera.dns1},           {"dns2", camera.dns2},
      {"dhcp", camera.dhcp ? "1" : "0"}, {"http_port", std::to_string(camera.http_port)},
      {"host_name", camera.host_name}, {"firmware", camera.firmware}};
  for (const auto& [key, value] : lines) text += std::string(key) + "=" + value + "\n";
  return text;
}

std::string tar_one(const std::string& name, std::string_view content) {
  char header[512] = {};
  // Header fields: name 0-99 (longer names are cut), mode 100, uid 108, gid 116, size 124, mtime
  // 136, checksum 148, type 156 ('0' is a regular file), magic 257, version 263.
  std::snprintf(header, 100, "%s", name.c_str());
  std::snprintf(header + 100, 8, "%07o", 0644);
  std::snprintf(header + 108, 8, "%07o", 0);
  std::snprintf(header + 116, 8, "%07o", 0);
  std::snprintf(header + 124, 12, "%011llo", static_cast<unsigned long long>(content.size()));
  std::snprintf(header + 136, 12, "%011o", 0);
  std::memset(header + 148, ' ', 8);  // the checksum counts its own field as spaces
  header[156] = '0';
  std::memcpy(header + 257, "ustar", 6);
  std::memcpy(header + 263, "00", 2);
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  // Six octal digits and a zero replace the spaces, leaving the field's last space in place.
  std::snprintf(header + 148, 8, "%06o", sum);
  std::string archive(header, sizeof header);
  archive.append(content);
  // Pads the content to a whole block: 700 bytes get (512 - 188) % 512 = 324 zeros, and 1024 bytes
  // get none.
  archive.append((512 - content.size() % 512) % 512, '\0');
  archive.append(1024, '\0');  // two zero blocks end it
  return archive;
}

std::string gzip(std::string_view data) {
  z_stream stream{};
  // 15 + 16 selects zlib's gzip wrapper. Sizing out from deflateBound lets a single Z_FINISH call
  // write the whole stream.
  deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&stream, data.size()) + 32, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  deflate(&stream, Z_FINISH);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::optional<std::string> gunzip(std::string_view data) {
  z_stream stream{};
  if (inflateInit2(&stream, 15 + 16) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char buffer[16384];
  int status = Z_OK;
  // Runs while zlib reports progress. Truncated or corrupt input ends with another status and
  // gives nullopt, and bytes after the first gzip member are not read.
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - stream.avail_out);
  }
  inflateEnd(&stream);
  if (status != Z_STREAM_END) return std::nullopt;
  return out;
}

std::string configuration_archive(const Camera& camera) { return gzip(tar_one("camera.conf", settings_text(camera))); }

std::optional<std::string> base64_decoded(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  if (text.size() % 4 != 0) return std::nullopt;
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      const char c = text[i + k];
      // '=' counts only in the last group at positions 2 or 3, and after it only '=' may follow;
      // an empty text gives an empty string. For example, "TWE=" gives 19, 22, 4 and one pad,
      // which decodes to the two bytes "Ma".
      if (c == '=' && i + 4 == text.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else if (pad > 0 || (v[k] = value(c)) < 0) {
        return std::nullopt;
      }
    }
    const unsigned triple = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out += static_cast<char>(triple >> 16);
    if (pad < 2) out += static_cast<char>((triple >> 8) & 0xff);
    if (pad < 1) out += static_cast<char>(triple & 0xff);
  }
  return out;
}

}  // namespace brenvik::camsim
