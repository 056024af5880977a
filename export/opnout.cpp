#include "export/opnout.h"

#include "dms/opnfil.h"
#include "platform/context.h"
#include "text/text.h"

namespace keldar::exp {
namespace {
// OPNFIL status code of the previous call in the current context: any
// value other than 2, 3, 4 means UNKNOWN.
struct PreviousStatus {
  std::int32_t code = 1;
};
}  // namespace

void OPNOUT(std::string_view name, std::int32_t unit, std::int32_t status_selector,
            std::int32_t& ierr) {
  std::int32_t& previous_status = plat::current_context().part<PreviousStatus>().code;
  std::int32_t istat = previous_status;
  if (status_selector == 0) istat = 1;
  if (status_selector > 0) istat = 2;
  previous_status = istat;
  std::int32_t rc = 0;
  dms::OPNFIL(txt::trimmed(name), unit, istat, /*iacc=*/0, /*iform=*/1, /*iblank=*/0,
              /*lrec=*/0, /*iprint=*/0, /*lpu=*/0, rc);
  if (rc != 0) ierr = -1;
}

}  // namespace keldar::exp
