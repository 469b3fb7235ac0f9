#include "ui/DialogProxy.h"

DialogProxy::DialogProxy(wxWindow* parent) : DialogProxyBase(parent) {}

void DialogProxy::setSelection(int mode, const wxString& address, int port)
{
    if (mode == 1)
        m_automatic->SetValue(true);
    else if (mode == 2)
        m_manual->SetValue(true);
    else
        m_noProxy->SetValue(true);
    m_address->ChangeValue(address);
    m_port->ChangeValue(wxString::Format("%d", port));
    enableManualFields();
}

void DialogProxy::getSelection(int& mode, wxString& address, int& port) const
{
    mode = m_automatic->GetValue() ? 1 : m_manual->GetValue() ? 2 : 0;
    address = m_address->GetValue();
    address.Trim(true).Trim(false);
    long value = 0;
    const wxString text = m_port->GetValue();
    port = text.ToLong(&value, 10) && value >= INT32_MIN && value <= INT32_MAX ? static_cast<int>(value) : 8080;
}

void DialogProxy::enableManualFields()
{
    const bool manual = m_manual->GetValue();
    m_addressLabel->Enable(manual);
    m_address->Enable(manual);
    m_portLabel->Enable(manual);
    m_port->Enable(manual);
}

void DialogProxy::OnRadioButtonClicked(wxCommandEvent&)
{
    enableManualFields();
}

void DialogProxy::OnOK(wxCommandEvent&)
{
    validated = true;
    EndModal(wxID_OK);
}

void DialogProxy::OnCancel(wxCommandEvent&)
{
    EndModal(wxID_CANCEL);
}
