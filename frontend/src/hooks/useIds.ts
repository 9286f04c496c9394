import { useId } from "react";

/** Ids unique to this mount of a component, one for each name (`ids.stop`, ...): for the
 *  elements that others name as their label, description or focus target. */
export function useIds<const N extends string>(...names: N[]): Record<N, string> {
  const id = useId();
  return Object.fromEntries(names.map((name) => [name, `${id}-${name}`])) as Record<N, string>;
}
