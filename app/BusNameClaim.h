// The automation server's default until the automation layer exists: it
// claims the program's name on the session bus and serves nothing under it.
// It already tells why a start cannot serve automation (no session bus,
// another instance owns the name).
#pragma once

#include "app/AppSeams.h"

class CBusNameClaim : public IAutomationServer {
public:
    ~CBusNameClaim() override;
    bool RegisterClassObjects(QString* why) override;
    void RevokeClassObjects() override;
    bool IsRegistered() const override { return m_registered; }

private:
    bool m_registered = false;
};
