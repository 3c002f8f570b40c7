#include "writer/TIdMessageClient.h"

TIdMessageClient::TIdMessageClient() = default;

TIdMessageClient::TIdMessageClient(TIdBaseComponent* owner) : TIdExplicitTLSClient(owner) {}

TIdMessageClient::~TIdMessageClient() = default;
