#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_support {

// Damage as hostile as a bad disk or a stale write leaves it, one page of a 4096-byte-page
// database file at a time.

// Big-endian 32-bit numbers in a file's bytes, as SQLite writes page numbers and counts.
std::uint32_t Big32At(const std::string& bytes, std::size_t at);
void SetBig32At(std::string& bytes, std::size_t at, std::uint32_t value);

// The pages of a table or index of the given dbstat type ('internal', 'leaf', 'overflow').
std::vector<long long> PagesOf(const std::filesystem::path& file, const std::string& name,
                               const std::string& pageType);
// Pages that no table or index holds: the free pages.
std::vector<long long> FreePages(const std::filesystem::path& file);

// Overwrites count bytes of a page from offset with bytes of a seeded random sequence.
void GarbleBytes(const std::filesystem::path& file, long long page, std::size_t offset,
                 std::size_t count, unsigned seed);

// The child pages of an interior page, the right-most last, and one of them replaced.
std::vector<std::uint32_t> ChildPages(const std::filesystem::path& file, long long page);
void SetChildPage(const std::filesystem::path& file, long long page, std::size_t position,
                  std::uint32_t child);

// Makes the schema name another root page for a table or index.
void SetRootPage(const std::filesystem::path& file, const std::string& name, long long root);

}  // namespace testing_support
