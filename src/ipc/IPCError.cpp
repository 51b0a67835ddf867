/*
 * Builds IPCError's description from its case number, e.g. bindFailed as 1.
 */
#include "ipc/IPCError.h"

namespace orb {

IPCError::IPCError(Case c)
    : case_(c),
      description_("The operation couldn't be completed. (IPCError error " +
                   std::to_string(static_cast<int>(c)) + ".)") {}

}  // namespace orb
