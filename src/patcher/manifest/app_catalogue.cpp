/*
 * Loads the catalogue with the context's own collaborators and reports the service as reached for
 * Service or Feed, which includes a 401 refusal, and as not reached otherwise.
 */
#include "patcher/manifest/app_catalogue.hpp"

#include "app/network_state.hpp"
#include "auth/auth_state.hpp"
#include "patcher/manifest/catalogue.hpp"

namespace kivo {

Result<Manifest> load_app_catalogue(AppContext& app) {
  CatalogueSource source = CatalogueSource::Service;
  auto loaded = load_catalogue(app.auth->current_token(), *app.http, app.deploy, app.folders, &source);
  if (app.network) app.network->service_reached(source == CatalogueSource::Service || source == CatalogueSource::Feed);
  return loaded;
}

}  // namespace kivo
