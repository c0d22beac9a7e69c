// The walk (walk.mjs) at 800x650: the full-screen layout, wide.
import { walkAt } from './walk.mjs';

walkAt('800x650');
