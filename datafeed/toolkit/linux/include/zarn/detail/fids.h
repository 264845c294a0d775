#ifndef ZARN_DETAIL_FIDS_H
#define ZARN_DETAIL_FIDS_H

#include <cstdint>

// Field identifiers that the library itself reads or writes in messages: the
// message type and sequence, the unchanged-field list of an update, the first
// level of the two order-book sides, order and market-maker codes, and the
// service names of the server's service list.  The numbers are fixed by the
// feed servers; every other FID is named by the field dictionary at run time.
// Constants only: any thread may use them.
namespace WOX {
namespace FIDS {

enum : uint16_t {
    MSG_TYPE = 1,
    SEQUENCE = 2,
    UNCHANGED_FIELDS = 95,
    BID_1 = 100,
    BID_DATE_1 = 101,
    BID_TIME_1 = 102,
    BID_VOL_1 = 104,
    BID_INDEX_1 = 150,
    ASK_1 = 200,
    ASK_DATE_1 = 201,
    ASK_TIME_1 = 202,
    ASK_VOL_1 = 204,
    ASK_INDEX_1 = 250,
    ORDER_CODE = 520,
    MARKET_MAKER_ID = 523,
    SERVICE_NAME = 9000,
    DEFAULT_SERVICE = 9010
};

}  // namespace FIDS
}  // namespace WOX

#endif
