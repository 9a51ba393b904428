#include "support/ends.h"

#include <sys/wait.h>

#include <string>

#include "support/fail.h"

namespace vantrel::bench {

void ExpectExit(const Program &program, int status, int wanted) {
  if (!WIFEXITED(status) || WEXITSTATUS(status) != wanted) {
    Fail(program.name() + " ended with " + program.How() + " instead of exit status " +
         std::to_string(wanted) + program.Said());
  }
}

}  // namespace vantrel::bench
