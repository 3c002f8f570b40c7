#pragma once
// The client that writes messages onto its connection. The SMTP client
// derives from it.
#include "smtp/TIdExplicitTLSClient.h"

class TIdMessageClient : public TIdExplicitTLSClient {
public:
    TIdMessageClient();
    explicit TIdMessageClient(TIdBaseComponent* owner);
    ~TIdMessageClient() override;
};
