#pragma once

#include "bridge/iresponse.h"

// The review request is done; the answer carries no fields.
class CReviewResolveResponse : public IResponse
{
public:
    CReviewResolveResponse();
};
