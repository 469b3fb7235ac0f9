#pragma once

// GTK shows the toolkit's stock buttons (Yes, No, Cancel, Close...) with its own
// stock labels, which GTK translates only under a French system locale: from now
// on they come from the toolkit's catalogue ("_Close" as "_Fermer"), loaded before.
// OK stays "OK": the program's texts say "Cliquez sur 'OK'".
void translateStockLabels();
