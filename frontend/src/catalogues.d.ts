// The build's catalogues (vite.config.ts): each language's, by BCP 47 tag, imported on demand.
declare module "virtual:catalogues" {
  import type { Catalogue } from "@/lib/i18n";
  export const catalogues: Record<string, () => Promise<{ default: Catalogue }>>;
}
