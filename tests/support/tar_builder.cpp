/*
 * Assembles tar archives as strings, byte for byte. BuildTar turns each spec into one or two
 * entries, depending on how a long name is to be stored; Entry joins a 512-byte header with the
 * data padded to whole blocks. Header fills fixed offsets in a zeroed block and computes the
 * checksum last, as it covers all the other fields.
 */
#include "support/tar_builder.hpp"

#include <cstdio>

#include "support/zip_builder.hpp"

namespace kelvarin::testing {

namespace {

constexpr std::size_t kBlock = 512;

void PutField(std::string& header, std::size_t offset, std::size_t length,
              const std::string& value) {
  // Replaces as many bytes as it inserts, so the header keeps its size and later offsets stay
  // valid. A short value leaves the zero bytes after it; a long one is cut to the field.
  header.replace(offset, std::min(length, value.size()), value.substr(0, length));
}

std::string Octal(std::uint64_t value, std::size_t digits) {
  char text[32];
  // The width is a minimum, padded with zeros: Octal(0755, 7) gives "0000755". Callers ask for one
  // digit less than the field holds, which leaves a closing NUL.
  std::snprintf(text, sizeof text, "%0*llo", static_cast<int>(digits),
                static_cast<unsigned long long>(value));
  return text;
}

std::string Padded(const std::string& data) {
  // The outer remainder matters for full blocks: 5 bytes get 507 zeros, while 512 bytes or none
  // get 0 instead of another block.
  return data + std::string((kBlock - data.size() % kBlock) % kBlock, '\0');
}

// A ustar header; `prefix` goes to its own field.
std::string Header(const std::string& name, const std::string& prefix, std::uint64_t size,
                   char type) {
  std::string header(kBlock, '\0');
  PutField(header, 0, 100, name);
  PutField(header, 100, 8, Octal(0755, 7));
  PutField(header, 108, 8, Octal(0, 7));
  PutField(header, 116, 8, Octal(0, 7));
  PutField(header, 124, 12, Octal(size, 11));
  PutField(header, 136, 12, Octal(0, 11));
  header[156] = type;
  // The explicit length keeps the NUL in the string; without it 5 bytes would replace 6 and shift
  // everything behind.
  header.replace(257, 6, std::string("ustar\0", 6));
  header.replace(263, 2, "00");
  PutField(header, 345, 155, prefix);
  // The format defines the checksum with its own field counted as eight spaces, so they go in
  // before summing.
  header.replace(148, 8, "        ");
  unsigned sum = 0;
  for (const char c : header) sum += static_cast<unsigned char>(c);
  PutField(header, 148, 8, Octal(sum, 6) + std::string("\0 ", 2));
  return header;
}

std::string Entry(const std::string& name, const std::string& prefix, const std::string& data,
                  char type) {
  return Header(name, prefix, data.size(), type) + Padded(data);
}

// "<length> path=<name>\n", where the length counts itself.
std::string PaxRecord(const std::string& name) {
  const std::string body = " path=" + name + "\n";
  // Starts from a one-digit guess and grows until it fits. For "a/b" the body has 10 bytes: 11
  // fails, as two digits make 12, and 12 matches, giving "12 path=a/b\n".
  std::size_t length = body.size() + 1;
  while (std::to_string(length).size() + body.size() != length) ++length;
  return std::to_string(length) + body;
}

}  // namespace

std::string BuildTar(const std::vector<TarEntrySpec>& entries) {
  std::string archive;
  for (const TarEntrySpec& entry : entries) {
    switch (entry.long_name) {
      case TarEntrySpec::LongName::kNone:
        archive += Entry(entry.name, "", entry.data, entry.type);
        break;
      case TarEntrySpec::LongName::kUstarPrefix: {
        // Expects a slash in the name. It is stored in neither field, because readers put it back
        // when they join prefix and name.
        const std::size_t slash = entry.name.rfind('/');
        archive += Entry(entry.name.substr(slash + 1), entry.name.substr(0, slash), entry.data,
                         entry.type);
        break;
      }
      case TarEntrySpec::LongName::kGnu:
        // The full name travels as the data of an 'L' entry, which must come directly before the
        // entry it names. That one keeps only the first 99 bytes.
        archive += Entry("././@LongLink", "", entry.name + '\0', 'L');
        archive += Entry(entry.name.substr(0, 99), "", entry.data, entry.type);
        break;
      case TarEntrySpec::LongName::kPax:
        archive += Entry("PaxHeader", "", PaxRecord(entry.name), 'x');
        // The placeholder name shows up in a reader that ignores the pax record.
        archive += Entry("truncated-name", "", entry.data, entry.type);
        break;
    }
  }
  return archive + std::string(2 * kBlock, '\0');
}

std::string Gzip(const std::string& data) { return Deflate(data, DeflateWrapper::kGzip); }

}  // namespace kelvarin::testing
