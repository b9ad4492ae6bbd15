/*
 * Runs one vault step on an application folder. A seal needs no database; start-up and shut-down
 * open the folder's database with the test key, make sure of its schema, act, and close it.
 */
#include "vault_runs.h"

#include "app_paths.h"
#include "key_store_db.h"
#include "keyring_vault.h"

namespace vaultrun {

const char* const k_database_key = "x'2DD29CA851E7B56E4697B0E1F08507293D761A05CE4D1B628663F411A8086D99'";

bool Run(const std::string& app_folder, Step step) {
    set_app_folder(app_folder);
    if (step == Step::Seal) return SealKeyrings(VaultPassword()).ok();
    CKeyStoreDb store;
    store.OpenStore(app_folder + "/Tessfold.dat", k_database_key);
    if (!store.IsOpen() || !store.CreateSchema()) return false;
    bool ok = true;
    if (step == Step::StartUp) {
        // Extraction happens first, and the restore still runs when it failed, because the restore
        // is the left operand of &&.
        const bool extracted = ExtractVault(store);
        ok = RestoreKeyrings(VaultPassword()).ok() && extracted;
    } else {
        // The working keyrings are destroyed and the vault stored even after a failed seal, since
        // StoreVault sits left of &&.
        ok = SealKeyrings(VaultPassword()).ok();
        DestroyWorkingKeyrings();
        ok = StoreVault(store) && ok;
    }
    store.CloseStore();
    return ok;
}

}  // namespace vaultrun
