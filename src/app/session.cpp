#include "app/session.h"

namespace halvora {

Session::Session(const Seams& seams, Paths p, Machine m)
    : ui(*seams.ui),
      clock(*seams.clock),
      random(*seams.random),
      shell(*seams.shell),
      paths(std::move(p)),
      machine(std::move(m)) {}

}  // namespace halvora
