/*
 * Builds the resolved answer named after requestReviewDone, with no fields.
 */
#include "review/creviewresponses.h"

#include "app/constants.h"

CReviewResolveResponse::CReviewResolveResponse()
{
    functionName = Constants::enumToString(Constants::JSInvoke::requestReviewDone);
    responseKind = Resolved;
}
