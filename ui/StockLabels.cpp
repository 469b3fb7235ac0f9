#include "ui/StockLabels.h"

#include <gtk/gtk.h>

#include <map>
#include <string>

#include <wx/string.h>
#include <wx/translation.h>

namespace {

// A GTK stock label ("_Close") through the toolkit's French catalogue ("&Close",
// "&Fermer"); unchanged when the catalogue has no French text for it, and for OK.
// GTK keeps the text without freeing it (GtkTranslateFunc's result is not const):
// each lives in the map until the end of the process.
gchar* translateStockLabel(const gchar* label, gpointer)
{
    static std::map<std::string, std::string> translated;
    auto known = translated.find(label);
    if (known != translated.end())
        return const_cast<gchar*>(known->second.c_str());
    wxString text = wxString::FromUTF8(label);
    text.Replace("_", "&");
    const wxString french = wxGetTranslation(text);
    std::string result = label;
    // "OK" stays "OK" (the catalogue says "Accepter").
    if (french != text && text != "&OK")
    {
        wxString mnemonic = french;
        mnemonic.Replace("&", "_");
        result = std::string(mnemonic.utf8_str());
    }
    return const_cast<gchar*>(translated.emplace(label, result).first->second.c_str());
}

}  // namespace

void translateStockLabels()
{
    // The stock items are deprecated in GTK 3 but still label the toolkit's buttons.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    // GTK sets its own function when it first fills its stock: fill it first.
    g_slist_free_full(gtk_stock_list_ids(), g_free);
    gtk_stock_set_translate_func("gtk30", &translateStockLabel, nullptr, nullptr);
    G_GNUC_END_IGNORE_DEPRECATIONS
}
