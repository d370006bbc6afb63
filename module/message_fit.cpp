#include "module/message_fit.h"

namespace module {

size_t rowsThatFit(size_t rows, size_t budget, const std::function<size_t(size_t kept)>& sizeWith) {
  const size_t whole = sizeWith(rows);
  if (whole <= budget || rows == 0) return rows;
  size_t kept = static_cast<size_t>(static_cast<double>(rows) * static_cast<double>(budget) /
                                    static_cast<double>(whole));
  while (kept > 0 && sizeWith(kept) > budget) kept = kept * 9 / 10;
  if (kept == 0) sizeWith(0);
  return kept;
}

}  // namespace module
